/*
 * Gives mesh vertices seen in one depth frame an image colour id (image index and pixel), taken
 * from the frame's cloud points whose pixels are known. ProjectImageColorIdToMesh checks the
 * inputs and builds one FrameState: the mesh-to-frame transform, the view direction, the depth
 * slab, the valid points and their pixel box, the colour camera view and the neighbour index.
 * InterpolateImageColorIdMT workers read that state, stride over the vertices and write per-vertex
 * flags and their found pairs into one SharedOutput. Once every worker has finished, FillHoles may
 * give ids to in-view regions the workers left empty, reading those flags. Each vertex gets at
 * most one pair.
 */
#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <mutex>

#include "geometry/cloud/GeometryField.h"
#include "geometry/foundation/Constants.h"
#include "geometry/foundation/LogSystem.h"
#include "geometry/foundation/NNQuery.h"
#include "geometry/foundation/PointList.h"
#include "geometry/foundation/Services.h"
#include "geometry/foundation/StepCancel.h"
#include "geometry/foundation/ThreadPool.h"
#include "geometry/texture/OptimiseTexture.h"
#include "geometry/texture/detail/AffinePixelMap.h"
#include "geometry/texture/detail/ColourCameraView.h"

namespace RIR {

namespace {

using detail::AffinePixelFit;

// Upper bound on neighbours fetched per vertex; a cloud with fewer points shrinks the query to its
// point count.
constexpr int kMaxNeighbours = 36;
const char* const kNNFailedLine = "ProjectImageColorIdToMesh: NNQuery FindRadiusNN failed ";

// What every projection task reads; built once per call.
struct FrameState {
  const ITriMesh* mesh = nullptr;
  Matrix4x4 toFrame;  // mesh to frame coordinates
  Vector3 viewDir;    // from the surface towards the camera
  Vector3 centre;
  // reach, hi and lo bound the valid points around centre: reach is their largest distance from it
  // plus 1%, and hi and lo are their extreme depths along viewDir, each widened by a tenth of the
  // span. Depths from -2 to 3 give a slab from -2.5 to 3.5.
  double reach = 0;
  double hi = 0;
  double lo = 0;
  // Neighbour search radius, which also scales the off-centre threshold and is the tolerance given
  // to the colour view's hidden test.
  double density = 0;
  const NNQuery* index = nullptr;
  // One byte per cloud point: 1 where its colour id has an image index of zero or more; only such
  // points join fits.
  std::vector<unsigned char> pointValid;
  const std::vector<ImageColorId>* pointColorIds = nullptr;
  std::vector<Vector2> pointPixels;
  std::vector<Vector3> pointCoords;
  // Bounding box of the valid points' pixels; a fitted pixel outside it is rejected.
  Vector2 pixelMin, pixelMax;
  int pointCount = 0;
  // The mesh as the colour camera sees it: the depth camera beside it sees surface that a
  // nearer one hides from the colour camera, and such a vertex's pixel shows the nearer one.
  detail::ColourCameraView colourView;

  bool InPixelBox(const Vector2& px) const {
    return px.x >= pixelMin.x && px.x <= pixelMax.x && px.y >= pixelMin.y && px.y <= pixelMax.y;
  }
};

// What the tasks write: per-vertex flags (one byte each, as tasks write their own vertices'
// flags at once), the output under the mutex, the first failure.
struct SharedOutput {
  // inView starts at 1 for every vertex and is cleared for vertices that face away, lie outside
  // the slab or are hidden; hasId is set where the pass found a pair. FillHoles treats inView
  // without hasId as a hole vertex.
  std::vector<unsigned char> inView;
  std::vector<unsigned char> hasId;
  // Caller's output list; workers append to it only while holding mutex.
  std::vector<std::pair<int, ImageColorId>>* pairs = nullptr;
  std::mutex mutex;
  int result = 0;

  // Keeps the first nonzero code; later failures from other workers are dropped.
  void RecordFailure(int code) {
    ScopedLock lock(mutex);
    if (result == 0) result = code;
  }
};

// The main pass over vertices first, first + step, ...
class InterpolateImageColorIdMT : public TaskBase {
 public:
  // first and step pick this worker's vertices: with 4 workers, worker 1 handles 1, 5, 9 and so
  // on.
  InterpolateImageColorIdMT(const FrameState* frame, SharedOutput* out, int first, int step)
      : TaskBase(TASK_WORK), mpFrame(frame), mpOut(out), mFirst(first), mStep(step) {}

  // Any exception becomes -3, and every failure also goes into the shared result, since the pool
  // path reads out.result rather than the returned codes.
  int Run() override {
    int code;
    try {
      code = RunPass();
    } catch (const std::exception& e) {
      RIR_LOG(1) << "ProjectImageColorIdToMesh: InterpolateImageColorIdMT exception " << e.what();
      code = -3;
    } catch (...) {
      code = -3;
    }
    if (code != 0) mpOut->RecordFailure(code);
    return code;
  }

 private:
  int RunPass();

  const FrameState* mpFrame;
  SharedOutput* mpOut;
  int mFirst;
  int mStep;
};

// Tests each vertex roughly from cheapest to costliest: facing, slab, neighbours, balance, fit,
// pixel box, hidden. Facing, slab and hidden failures clear inView; the other failures leave it
// set, so the vertex stays a hole candidate.
int InterpolateImageColorIdMT::RunPass() {
  const FrameState& f = *mpFrame;
  // A vertex is kept only if its frame-space normal dotted with viewDir reaches cos 80 degrees,
  // about 0.17.
  const double cos80 = std::cos(80.0 * ONE_RADIAN);
  const double sqDensity = f.density * f.density;
  // Neighbour buffers are sized once per worker and reused for each vertex.
  const int k = std::min(f.pointCount, kMaxNeighbours);
  std::vector<int> ids(k);
  std::vector<double> sqDists(k);
  std::vector<int> selected;
  selected.reserve(k);
  std::vector<std::pair<int, ImageColorId>> found;
  AffinePixelFit fit;
  const int vertexCount = f.mesh->GetVertexCount();
  for (int v = mFirst; v < vertexCount; v += mStep) {
    // A cancelled step drops the frame; each check covers 4096 vertices of this worker.
    if (((v - mFirst) / mStep) % 4096 == 0 && StepCancelRequested()) return kStepCancelled;
    Vector3 n = f.toFrame.RotateVector(f.mesh->GetVertexNormal(v));
    if (n * f.viewDir < cos80) {
      mpOut->inView[v] = 0;
      continue;
    }
    Vector3 p = f.toFrame.TransformPoint(f.mesh->GetVertexCoord(v));
    Vector3 pc = p - f.centre;
    double depth = pc * f.viewDir;
    // Vertices farther than reach from the points' centre, or outside the widened depth slab,
    // cannot be covered by this frame.
    if (pc.Length() > f.reach || depth > f.hi || depth < f.lo) {
      mpOut->inView[v] = 0;
      continue;
    }
    const double query[3] = {p.x, p.y, p.z};
    // On a query failure the worker returns at once without appending its found pairs, and Run
    // records the code.
    int code = f.index->FindKNNSingleThread(query, 1, k, ids.data(), sqDists.data());
    if (code != 0) {
      RIR_LOG(1) << kNNFailedLine << code;
      return code;
    }
    // Nearest first: the first accepted neighbour fixes the image.
    selected.clear();
    int image = -1;
    for (int j = 0; j < k; ++j) {
      int id = ids[j];
      // Skips empty slots, points farther than density, and points without an image.
      if (id < 0 || sqDists[j] > sqDensity || !f.pointValid[id]) continue;
      int idImage = (*f.pointColorIds)[id].GetImageIndex();
      if (image < 0) image = idImage;
      // Later neighbours from another image are ignored, so one vertex's fit never mixes images.
      if (idImage == image) selected.push_back(id);
    }
    // With no usable neighbour the vertex stays in view without an id, so the hole pass may fill
    // it.
    if (selected.empty()) continue;
    Vector3 meanPos(0, 0, 0);
    for (int id : selected) meanPos += f.pointCoords[id];
    meanPos /= static_cast<double>(selected.size());
    Vector3 u = meanPos - p;
    double len = u.Normalise();
    // The balance check applies only when the neighbours' mean lies more than a tenth of density
    // from the vertex.
    if (len > 0.1 * f.density) {
      // Off-centre: the vertex must have selected points on both sides along t.
      Vector3 t = n.CrossProduct(u).CrossProduct(n);
      long long count = static_cast<long long>(selected.size());
      long long ahead = 0;
      for (int id : selected)
        if ((f.pointCoords[id] - p) * t > 0) ++ahead;
      // Needs between 10% and 90% of the points ahead: for 20 selected points, ahead must be 2 to
      // 18 (10*2 = 20 >= 20, and 10*18 = 180 <= 9*20). Otherwise the vertex is left as a hole
      // candidate.
      if (!(count <= 10 * ahead && 10 * ahead <= 9 * count)) continue;
    }
    fit.Clear();
    for (int id : selected) fit.Add(f.pointCoords[id], f.pointPixels[id]);
    // An affine map from frame coordinates to pixels, fitted over the selected points and
    // evaluated at the vertex itself.
    fit.Fit();
    Vector2 px = fit.Evaluate(p);
    // Outside the valid pixel box the vertex keeps inView without an id, so FillHoles may still
    // reach it.
    if (!f.InPixelBox(px)) continue;
    // Hidden from the colour camera: out of this frame's view, so the hole pass leaves it too.
    if (f.colourView.Hidden(p, f.density)) {
      mpOut->inView[v] = 0;
      continue;
    }
    // Pixel coordinates are truncated toward zero to integers.
    found.emplace_back(v, ImageColorId(image, static_cast<int>(px.x), static_cast<int>(px.y)));
    mpOut->hasId[v] = 1;
  }
  // One locked append per worker; the order of the workers' blocks in the output depends on
  // scheduling.
  ScopedLock lock(mpOut->mutex);
  mpOut->pairs->insert(mpOut->pairs->end(), found.begin(), found.end());
  return 0;
}

// Fills regions of in-view vertices without an id from the points nearest to their rim.
int FillHoles(const FrameState& f, const SharedOutput& out,
              std::vector<std::pair<int, ImageColorId>>& meshColorIds) {
  const ITriMesh* mesh = f.mesh;
  const int vertexCount = mesh->GetVertexCount();
  const int faceCount = mesh->GetTriangleCount();
  // For each hole vertex, the triangles touching it; every other vertex keeps an empty list, which
  // is how the flood fill tells hole vertices apart.
  std::vector<std::vector<int>> holeFaces(vertexCount);
  for (int t = 0; t < faceCount; ++t) {
    int tri[3];
    mesh->GetTriangleVertexIds(t, tri);
    for (int c = 0; c < 3; ++c) {
      int v = tri[c];
      if (out.inView[v] && !out.hasId[v]) holeFaces[v].push_back(t);
    }
  }
  std::vector<unsigned char> visited(vertexCount, 0);
  std::vector<int> region, front, next, rim;
  AffinePixelFit fit;
  for (int seed = 0; seed < vertexCount; ++seed) {
    if (visited[seed]) continue;
    visited[seed] = 1;  // every scanned vertex, hole vertex or not
    if (holeFaces[seed].empty()) continue;
    region.assign(1, seed);
    front.assign(1, seed);
    rim.clear();
    int outOfView = 0;
    // Breadth-first growth across hole triangles: neighbours that are hole vertices join the
    // region, those with an id join the rim, and the rest count as out of view. Each vertex is
    // marked visited once, so a rim vertex shared by two holes serves only the first hole reached.
    while (!front.empty()) {
      next.clear();
      for (int v : front) {
        for (int t : holeFaces[v]) {
          int tri[3];
          mesh->GetTriangleVertexIds(t, tri);
          for (int c = 0; c < 3; ++c) {
            int w = tri[c];
            if (visited[w]) continue;
            visited[w] = 1;
            if (!holeFaces[w].empty()) {
              next.push_back(w);
              region.push_back(w);
            } else if (out.hasId[w]) {
              rim.push_back(w);
            } else {
              ++outOfView;
            }
          }
        }
      }
      front.swap(next);
    }
    // Skips holes with no rim and holes bordered mostly by out-of-view vertices: with 4
    // out-of-view neighbours, at least 12 rim vertices are needed.
    if (rim.empty() || static_cast<int>(rim.size()) < 3 * outOfView) continue;
    fit.Clear();
    int image = -1;
    for (int b : rim) {
      Vector3 p = f.toFrame.TransformPoint(mesh->GetVertexCoord(b));
      const double query[3] = {p.x, p.y, p.z};
      int id = -1;
      // Each rim vertex uses only its single nearest point, with no distance limit.
      int code = f.index->FindKNNSingleThread(query, 1, 1, &id, nullptr);
      if (code != 0) {
        RIR_LOG(1) << kNNFailedLine << code;
        return code;
      }
      if (id < 0 || !f.pointValid[id]) continue;
      int idImage = (*f.pointColorIds)[id].GetImageIndex();
      if (image < 0) image = idImage;
      // As in the main pass, the first valid point's image fixes the image, and points from other
      // images are dropped.
      if (idImage == image) fit.Add(f.pointCoords[id], f.pointPixels[id]);
    }
    // A fit that reports failure leaves the whole region without ids.
    if (!fit.Fit()) continue;
    for (int r : region) {
      const Vector3 p = f.toFrame.TransformPoint(mesh->GetVertexCoord(r));
      Vector2 px = fit.Evaluate(p);
      // Each region vertex is kept only if its own pixel falls in the box and the colour view does
      // not hide it.
      if (f.InPixelBox(px) && !f.colourView.Hidden(p, f.density))
        meshColorIds.emplace_back(
            r, ImageColorId(image, static_cast<int>(px.x), static_cast<int>(px.y)));
    }
  }
  return 0;
}

}  // namespace

int OptimiseTexture::ProjectImageColorIdToMesh(
    const IPointCloud* pointCloud, const Matrix4x4* pose,
    const std::vector<ImageColorId>& pointColorIds, double pointDensity, const ITriMesh* triMesh,
    bool fillHoles, std::vector<std::pair<int, ImageColorId>>& meshColorIds) {
  const double startTime = Profiler::GetTime();
  // Input errors return -2 and leave meshColorIds untouched; it is cleared only after the
  // neighbour index is built.
  if (pointCloud == nullptr || triMesh == nullptr) {
    RIR_LOG(1) << "ProjectImageColorIdToMesh: pointCloud == NULL || triMesh == NULL";
    return -2;
  }
  const int pointCount = pointCloud->GetPointCount();
  if (pointCount < 1) {
    RIR_LOG(1) << "ProjectImageColorIdToMesh: invalid pointCount: " << pointCount;
    return -2;
  }
  if (static_cast<int>(pointColorIds.size()) != pointCount) {
    RIR_LOG(1) << "ProjectImageColorIdToMesh: pointColorIds.size() != pointCloud->GetPointCount() "
               << pointColorIds.size() << " != " << pointCount;
    return -2;
  }
  // The negated >= rejects a NaN density as well.
  if (!(pointDensity >= REAL_TOL)) {
    RIR_LOG(1) << "ProjectImageColorIdToMesh: invalid pointDensity " << pointDensity;
    return -2;
  }
  const int vertexCount = triMesh->GetVertexCount();
  const int faceCount = triMesh->GetTriangleCount();
  if (vertexCount < 3 || faceCount < 1) {
    RIR_LOG(1) << "ProjectImageColorIdToMesh: invalid vertexCount, faceCount: " << vertexCount
               << " " << faceCount;
    return -2;
  }
  // Every vertex reads its normal: without them no vertex can be judged.
  if (!triMesh->HasVertexNormal()) {
    RIR_LOG(1) << "ProjectImageColorIdToMesh: triMesh has no vertex normals";
    return -2;
  }

  Vector3 direction;
  int code = EstimateCameraDirection(pointCloud, nullptr, direction);
  if (code != 0) {
    RIR_LOG(1) << "ProjectImageColorIdToMesh: EstimateCameraDirection failed";
    return code;
  }
  FrameState f;
  f.mesh = triMesh;
  // The estimated direction is negated so that viewDir points from the surface to the camera and
  // front-facing normals give a positive dot product.
  f.viewDir = -direction;
  if (pose != nullptr)
    f.toFrame = pose->AffineInverse();
  else
    f.toFrame.InitIdentityTransform();
  f.density = pointDensity;
  f.pointCount = pointCount;
  f.pointColorIds = &pointColorIds;
  f.pointValid.assign(pointCount, 0);
  f.pointPixels.assign(pointCount, Vector2(0, 0));
  f.pointCoords.resize(pointCount);
  int validCount = 0;
  for (int i = 0; i < pointCount; ++i) {
    // Every point's coordinate is kept, valid or not, because neighbour ids index the whole cloud.
    f.pointCoords[i] = pointCloud->GetPointCoord(i);
    const ImageColorId& id = pointColorIds[i];
    if (id.GetImageIndex() < 0) continue;
    f.pointValid[i] = 1;
    Vector2 px(id.GetLocalX(), id.GetLocalY());
    f.pointPixels[i] = px;
    if (validCount == 0) {
      f.pixelMin = f.pixelMax = px;
    } else {
      // else-if is enough: once the box holds a point, a new minimum cannot also be a new maximum.
      if (px.x < f.pixelMin.x) f.pixelMin.x = px.x;
      else if (px.x > f.pixelMax.x) f.pixelMax.x = px.x;
      if (px.y < f.pixelMin.y) f.pixelMin.y = px.y;
      else if (px.y > f.pixelMax.y) f.pixelMax.y = px.y;
    }
    ++validCount;
  }
  RIR_LOG(0) << "ProjectImageColorIdToMesh: ImgCoord " << f.pixelMin.x << " " << f.pixelMin.y
             << " " << f.pixelMax.x << " " << f.pixelMax.y;
  if (validCount == 0) {
    RIR_LOG(1) << "ProjectImageColorIdToMesh: there is no valid point";
    return -2;
  }
  Vector3 centre(0, 0, 0);
  for (int i = 0; i < pointCount; ++i)
    if (f.pointValid[i]) centre += f.pointCoords[i];
  // The centre averages valid points only.
  f.centre = centre / static_cast<double>(validCount);
  f.hi = f.lo = (f.pointCoords[0] - f.centre) * f.viewDir;
  f.reach = -1;
  for (int i = 0; i < pointCount; ++i) {
    if (!f.pointValid[i]) continue;
    Vector3 pc = f.pointCoords[i] - f.centre;
    double s = pc * f.viewDir;
    if (s > f.hi) f.hi = s;
    else if (s < f.lo) f.lo = s;
    f.reach = std::max(f.reach, pc.Length());
  }
  f.reach *= 1.01;
  const double extend = 0.1 * (f.hi - f.lo);
  f.hi += extend;
  f.lo -= extend;

  // The colour view is rendered only when its fit over the valid points succeeds; the log line
  // shows whether it is ready.
  if (f.colourView.Fit(f.pointCoords, f.pointPixels, f.pointValid))
    f.colourView.Render(triMesh, f.toFrame, f.pixelMin, f.pixelMax);
  RIR_LOG(0) << "ProjectImageColorIdToMesh: colour camera view " << (f.colourView.Ready() ? 1 : 0);

  NNQuery index;
  PointCloudPointList pointList(pointCloud);
  // The index covers every cloud point, valid or not; validity is filtered per neighbour.
  code = index.Init(&pointList, nullptr);
  if (code != 0) {
    RIR_LOG(1) << "ProjectImageColorIdToMesh: NNQuery init failed";
    return code;
  }
  f.index = &index;
  meshColorIds.clear();
  SharedOutput out;
  out.pairs = &meshColorIds;
  out.inView.assign(vertexCount, 1);
  out.hasId.assign(vertexCount, 0);
  RIR_LOG(0) << "ProjectImageColorIdToMesh time: prepare " << Profiler::GetTime() - startTime;

  // With one thread, the single task covers every vertex on the calling thread.
  const int threadCount = GetThreadCount();
  if (threadCount <= 1) {
    InterpolateImageColorIdMT task(&f, &out, 0, 1);
    code = task.Run();
  } else {
    ThreadPool pool;
    const int started = pool.Init(threadCount);
    if (started < 1) {
      RIR_LOG(1) << "ProjectImageColorIdToMesh: invalid threadCount " << started;
      return -3;
    }
    for (int j = 0; j < started; ++j) {
      // The unique_ptr holds the task until the pool accepts it, so a failed insert still deletes
      // it.
      auto task = std::make_unique<InterpolateImageColorIdMT>(&f, &out, j, started);
      code = pool.InsertTask(task.get());
      if (code == 0) task.release();  // the pool deletes it after it has run
      if (code != 0) {
        RIR_LOG(1) << "ProjectImageColorIdToMesh: insert task InterpolateImageColorIdMT failed "
                   << code;
        // Queued tasks hold pointers to f and out on this stack, so they must finish before
        // returning.
        pool.WaitUntilAllDone();
        return code;
      }
    }
    pool.WaitUntilAllDone();
    code = out.result;  // written under the mutex by the finished tasks
  }
  if (code != 0) {
    RIR_LOG(1) << "ProjectImageColorIdToMesh: InterpolateImageColorIdMT task failed " << code;
    return code;
  }
  RIR_LOG(0) << "ProjectImageColorIdToMesh time: basic " << Profiler::GetTime() - startTime;

  if (fillHoles) {
    // Runs only after all workers, because it reads their inView and hasId flags as final.
    code = FillHoles(f, out, meshColorIds);
    if (code != 0) return code;
  }
  if (gLogStat) {
    RIR_LOG(1) << "ProjectImageColorIdToMesh time: total " << Profiler::GetTime() - startTime
               << " meshColorIds.size = " << meshColorIds.size();
  }
  return 0;
}

}  // namespace RIR
