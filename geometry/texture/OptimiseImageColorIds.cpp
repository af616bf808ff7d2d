/*
 * Chooses one source image per mesh face and turns the choice into corner pixel ids.
 * OptimiseImageColorIds intersects the three corners' candidate images per face. One shared image
 * fixes the face; several make it a graph node with view-angle costs, and single-image faces
 * touching such nodes join as nodes too. OptimiseFaceLabel loads node costs into GraphLabelTool
 * and runs AddPairWeightTask workers. These price each image pair across shared edges by comparing
 * the edge's pixels, drawn by RasterizeLine, in both images; the tool then optimises.
 * AssignCorners finally writes fusedColorIds and faceColorIds.
 */
#include <algorithm>
#include <cmath>
#include <exception>
#include <map>
#include <memory>
#include <mutex>

#include "geometry/foundation/Constants.h"
#include "geometry/foundation/LogSystem.h"
#include "geometry/foundation/PointCloudUtil.h"
#include "geometry/foundation/PointList.h"
#include "geometry/foundation/Services.h"
#include "geometry/foundation/ThreadPool.h"
#include "geometry/texture/GraphLabelTool.h"
#include "geometry/texture/detail/ColorIdSelection.h"

namespace RIR {

namespace detail {

// Bresenham-style line that appends x, y pairs for every pixel from (x0, y0) to (x1, y1), both
// ends included, major + 1 points in all. Example: (0, 0) to (3, 1) starts with err = -1 and
// yields (0, 0), (1, 0), (2, 1), (3, 1).
void RasterizeLine(int x0, int y0, int x1, int y1, std::vector<int>& out) {
  out.clear();
  if (x0 == x1 && y0 == y1) {
    out.push_back(x0);
    out.push_back(y0);
    return;
  }
  const int dx = x1 - x0, dy = y1 - y0;
  // Step signs in -1..1, so vertical, horizontal and reversed lines share the same loop.
  const int sx = (dx > 0) - (dx < 0), sy = (dy > 0) - (dy < 0);
  const bool xMajor = std::abs(dx) >= std::abs(dy);
  const int major = xMajor ? std::abs(dx) : std::abs(dy);
  const int minor = xMajor ? std::abs(dy) : std::abs(dx);
  // err tracks twice the offset from the ideal line; the minor coordinate steps once it turns
  // positive.
  int err = 2 * minor - major;
  int x = x0, y = y0;
  for (int i = 0; i <= major; ++i) {
    out.push_back(x);
    out.push_back(y);
    if (i == major) break;
    while (err > 0) {
      if (xMajor) y += sy;
      else x += sx;
      err -= 2 * major;
    }
    if (xMajor) x += sx;
    else y += sy;
    err += 2 * minor;
  }
}

}  // namespace detail

namespace {

using LabelSet = std::map<int, double>;  // image -> node cost

// Read-only inputs shared by every pair-weight task, plus the mutex that serialises tool calls and
// access to result.
struct PairWeightShared {
  const ITriMesh* mesh;
  const std::vector<EdgeInfo>* edges;
  const std::vector<int>* faceNode;
  const std::vector<LabelSet>* labelSets;
  const std::vector<std::vector<ImageColorId>>* candidates;
  const std::vector<detail::ImageMap>* maps;
  double diagonal;
  // AddPairWeight is called only with the mutex held.
  GraphLabelTool* tool;
  const std::vector<std::vector<Color4>>* images;
  // Width, then height, per image.
  const std::vector<int>* infos;
  std::mutex mutex;
  // First nonzero code from any task; the others stop at their next weight once they see it.
  int result = 0;
};

const char* const kPairFailedLine = "OptimalFuseImageColorIds: graphLabelTool.AddPairWeight failed: ";

// Pair weights of the edges task, task + count, ... between two node faces.
class AddPairWeightTask : public TaskBase {
 public:
  // Task number task of count handles edges task, task + count, and so on; e.g. with 4 tasks, task
  // 1 handles edges 1, 5, 9.
  AddPairWeightTask(PairWeightShared* shared, int task, int count)
      : TaskBase(TASK_WORK), mpShared(shared), mTask(task), mCount(count) {}

  // An exception becomes -3; the first failing task's code is kept in the shared result for the
  // caller.
  int Run() override {
    int code;
    try {
      code = RunEdges();
    } catch (const std::exception& e) {
      RIR_LOG(1) << "OptimiseFaceLabel: AddPairWeightTask exception " << e.what();
      code = -3;
    }
    if (code != 0) {
      ScopedLock lock(mpShared->mutex);
      if (mpShared->result == 0) mpShared->result = code;
    }
    return code;
  }

 private:
  // Row-major lookup using the image's width; x and y must lie inside the image, since only each
  // image's total pixel count is checked before the workers start.
  Vector3 Pixel(int image, int x, int y) const {
    const int width = (*mpShared->infos)[2 * image];
    return Color4::Color4ToVector3((*mpShared->images)[image][static_cast<size_t>(y) * width + x]);
  }
  // Both vertices of a shared edge belong to both faces, and a face's labels are images that every
  // corner has, so FindImage finds the image in the vertex's list.
  const ImageColorId& CandidateFor(int v, int image) const {
    return (*mpShared->candidates)[v][detail::FindImage((*mpShared->maps)[v], image)];
  }
  int RunEdges();

  PairWeightShared* mpShared;
  int mTask;
  int mCount;
};

int AddPairWeightTask::RunEdges() {
  const PairWeightShared& s = *mpShared;
  std::vector<int> lineA, lineB;
  std::vector<Vector3> colA, colB;
  const int edgeCount = static_cast<int>(s.edges->size());
  for (int e = mTask; e < edgeCount; e += mCount) {
    const EdgeInfo& edge = (*s.edges)[e];
    // Only edges shared by exactly two faces can carry a seam between two nodes.
    if (edge.mFaceIds.size() != 2) continue;
    const int f0 = edge.mFaceIds[0], f1 = edge.mFaceIds[1];
    const int n0 = (*s.faceNode)[f0], n1 = (*s.faceNode)[f1];
    if (n0 < 0 || n1 < 0) continue;
    const int a = edge.mVertexIds[0], b = edge.mVertexIds[1];
    // Edge length as a fraction of the bounding-box diagonal, so longer seams cost more.
    const double ratio = (s.mesh->GetVertexCoord(a) - s.mesh->GetVertexCoord(b)).Length() /
                         s.diagonal;
    for (const auto& l0 : (*s.labelSets)[f0]) {
      const int i0 = l0.first;
      for (const auto& l1 : (*s.labelSets)[f1]) {
        const int i1 = l1.first;
        // Equal labels make no seam, so no pair weight is added for them.
        if (i0 == i1) continue;
        const ImageColorId &a0 = CandidateFor(a, i0), &b0 = CandidateFor(b, i0);
        const ImageColorId &a1 = CandidateFor(a, i1), &b1 = CandidateFor(b, i1);
        // The same mesh edge is drawn in image i0 through its corners' i0 pixels, and in image i1
        // through their i1 pixels.
        detail::RasterizeLine(a0.GetLocalX(), a0.GetLocalY(), b0.GetLocalX(), b0.GetLocalY(),
                              lineA);
        detail::RasterizeLine(a1.GetLocalX(), a1.GetLocalY(), b1.GetLocalX(), b1.GetLocalY(),
                              lineB);
        colA.clear();
        colB.clear();
        for (size_t k = 0; k < lineA.size(); k += 2) colA.push_back(Pixel(i0, lineA[k], lineA[k + 1]));
        for (size_t k = 0; k < lineB.size(); k += 2) colB.push_back(Pixel(i1, lineB[k], lineB[k + 1]));
        double d = 0;
        if (colA.size() == colB.size()) {
          for (size_t j = 0; j < colA.size(); ++j) d += (colA[j] - colB[j]).Length();
          d /= static_cast<double>(colA.size());
        } else {
          // With different lengths, each pixel of the shorter line is matched to the proportional
          // pixel of the longer one, k = round(j (M - 1) / (m - 1)); e.g. m = 3 and M = 5 give k =
          // 0, 2, 4.
          const std::vector<Vector3>& shortList = colA.size() < colB.size() ? colA : colB;
          const std::vector<Vector3>& longList = colA.size() < colB.size() ? colB : colA;
          const size_t m = shortList.size(), bigM = longList.size();
          if (m == 1) {
            // A one-pixel line is compared only with the other line's first pixel, which keeps m -
            // 1 = 0 out of the division.
            d = (shortList[0] - longList[0]).Length();
          } else {
            for (size_t j = 0; j < m; ++j) {
              size_t k = static_cast<size_t>(
                  std::floor(static_cast<double>(j) * (bigM - 1) / (m - 1) + 0.5));
              d += (shortList[j] - longList[k]).Length();
            }
            d /= static_cast<double>(m);
          }
        }
        // Example: a ratio of 0.01 and a mean colour distance of 0.2 give a weight of 200.
        const double weight = 100000.0 * ratio * d;
        // The lock makes the check for another task's failure and the tool call one step.
        ScopedLock lock(mpShared->mutex);
        if (mpShared->result != 0) {
          RIR_LOG(1) << kPairFailedLine << mpShared->result;
          return mpShared->result;
        }
        int code = s.tool->AddPairWeight(n0, n1, i0, i1, weight);
        // Stores 0 on success, which leaves result unchanged.
        mpShared->result = code;
        if (code != 0) {
          RIR_LOG(1) << kPairFailedLine << code;
          return code;
        }
      }
    }
  }
  return 0;
}

// Labels the node faces; on failure writes the step's line and returns its code.
int OptimiseFaceLabel(const ITriMesh* mesh, const std::vector<EdgeInfo>& edges,
                      const std::vector<int>& nodeFaces, const std::vector<int>& faceNode,
                      const std::vector<LabelSet>& labelSets,
                      const std::vector<std::vector<ImageColorId>>& candidates,
                      const std::vector<detail::ImageMap>& maps,
                      const std::vector<std::vector<Color4>>& images,
                      const std::vector<int>& infos, bool onePass, std::vector<int>& faceLabels) {
  // Nodes are numbered by their position in nodeFaces, and faceNode maps faces back to them; only
  // the node faces' entries of faceLabels are written.
  const int nodeCount = static_cast<int>(nodeFaces.size());
  const int imageCount = static_cast<int>(images.size());
  GraphLabelTool tool;
  int code = tool.Init(nodeCount, imageCount);
  if (code != 0) {
    RIR_LOG(1) << "OptimalFuseImageColorIds: graphLabelTool Init Failed: " << code;
    return code;
  }
  // Each node gets weights only for the images in its label set; single-label border faces get
  // their one image at cost 0.
  for (int n = 0; n < nodeCount; ++n) {
    for (const auto& lc : labelSets[nodeFaces[n]]) {
      code = tool.AddNodeWeight(n, lc.first, lc.second);
      if (code != 0) {
        RIR_LOG(1) << "OptimalFuseImageColorIds: graphLabelTool.AddNodeWeight failed: " << code;
        return code;
      }
    }
  }
  Vector3 boxMin, boxMax;
  TriMeshPointList points(mesh);
  code = CalculatePointListBoundingBox(&points, nullptr, boxMin, boxMax);
  if (code != 0) {
    RIR_LOG(1) << "OptimiseFaceLabel: CalculatePointListBoundingBox failed" << code;
    return code;
  }
  // A short image would be read past its end inside a task: refuse it before the pool starts.
  for (int i = 0; i < imageCount; ++i) {
    // The product is taken in long long, so a large width times height cannot overflow int.
    const long long need = static_cast<long long>(infos[2 * i]) * infos[2 * i + 1];
    if (infos[2 * i] < 0 || infos[2 * i + 1] < 0 ||
        static_cast<long long>(images[i].size()) < need) {
      RIR_LOG(1) << "OptimiseFaceLabel: refImageList[" << i << "] holds " << images[i].size()
                 << " pixels, fewer than " << need;
      return -2;
    }
  }
  PairWeightShared shared;
  shared.mesh = mesh;
  shared.edges = &edges;
  shared.faceNode = &faceNode;
  shared.labelSets = &labelSets;
  shared.candidates = &candidates;
  shared.maps = &maps;
  // The floor at REAL_TOL keeps the ratio finite for a mesh collapsed to a point.
  shared.diagonal = std::max(REAL_TOL, (boxMax - boxMin).Length());
  shared.tool = &tool;
  shared.images = &images;
  shared.infos = &infos;
  {
    ThreadPool pool;
    // started, the number of threads actually running, is also the stride, so every edge falls to
    // exactly one task.
    const int started = pool.Init(std::max(1, GetThreadCount() / 2));
    if (started < 1) {
      RIR_LOG(1) << "OptimiseFaceLabel: threadPool init failed, invalid threadCount " << started;
      return -3;
    }
    for (int t = 0; t < started; ++t) {
      auto task = std::make_unique<AddPairWeightTask>(&shared, t, started);
      // Ownership passes to the pool only on a successful insert. Otherwise unique_ptr deletes the
      // task, its edges get no weights, and -3 is recorded unless a code is already there.
      if (pool.InsertTask(task.get()) == 0) task.release();  // the pool deletes it
      else shared.result = shared.result != 0 ? shared.result : -3;
    }
    // Ending the block ends the pool before result is read.
    pool.WaitUntilAllDone();
  }
  if (shared.result != 0) {
    RIR_LOG(1) << "OptimiseFaceLabel: AddPairWeightTask failed " << shared.result;
    return shared.result;
  }
  std::vector<int> labels(nodeCount);
  // Starts each node at its lowest image, since std::map keeps keys in ascending order.
  for (int n = 0; n < nodeCount; ++n) labels[n] = labelSets[nodeFaces[n]].begin()->first;
  code = tool.InitLable(labels);
  if (code != 0) {
    RIR_LOG(1) << "OptimalFuseImageColorIds: graphLabelTool.InitLable failed: " << code;
    return code;
  }
  // onePass selects one pass; otherwise two are run.
  code = tool.Optimise(onePass ? 1 : 2);
  if (code != 0) {
    RIR_LOG(1) << "OptimalFuseImageColorIds: graphLabelTool.Optimise failed: " << code;
    return code;
  }
  code = tool.GetLabels(labels);
  if (code != 0) {
    RIR_LOG(1) << "OptimalFuseImageColorIds: graphLabelTool.GetLabels failed: " << code;
    return code;
  }
  for (int n = 0; n < nodeCount; ++n) faceLabels[nodeFaces[n]] = labels[n];
  return 0;
}

}  // namespace

namespace detail {

// Label sets come from the corner candidates; on success, edges is emptied to free memory. Returns
// 0 or the labelling step's code.
int OptimiseImageColorIds(const ITriMesh* mesh, std::vector<EdgeInfo>& edges,
                          const std::vector<std::vector<ImageColorId>>& candidates,
                          const std::vector<Vector3>& viewDirs,
                          const std::vector<double>& imageFactors,
                          const std::vector<std::vector<Color4>>& refImageList,
                          const std::vector<int>& refImageInfos,
                          std::vector<ImageColorId>& fusedColorIds, std::vector<int>& faceColorIds,
                          bool onePass) {
  const int faceCount = mesh->GetTriangleCount();
  // Per-vertex image maps; the three-way walk below relies on each map being sorted by image in
  // ascending order.
  const std::vector<ImageMap> maps = BuildImageMaps(candidates);
  const bool meshNormals = mesh->HasTriangleNormal();
  std::vector<LabelSet> labelSets(faceCount);
  std::vector<int> faceLabels(faceCount, -1);
  std::vector<char> isNode(faceCount, 0);
  for (int f = 0; f < faceCount; ++f) {
    int tri[3];
    mesh->GetTriangleVertexIds(f, tri);
    const ImageMap &a = maps[tri[0]], &b = maps[tri[1]], &c = maps[tri[2]];
    size_t i = 0, j = 0, k = 0;
    // Three-pointer intersection in which each round advances every list whose image is below the
    // largest of the three. Example: a = {1, 3, 5}, b = {3, 5}, c = {0, 3} first steps past 1 and
    // 0, then matches 3, then c runs out, giving {3}.
    while (i < a.size() && j < b.size() && k < c.size()) {
      const int x = a[i].first, y = b[j].first, z = c[k].first;
      if (x == y && y == z) {
        labelSets[f].emplace(x, 0.0);
        ++i, ++j, ++k;
        continue;
      }
      const int top = std::max(x, std::max(y, z));
      if (x < top) ++i;
      if (y < top) ++j;
      if (z < top) ++k;
    }
    LabelSet& set = labelSets[f];
    // An empty set leaves the face at -1 and out of the cut.
    if (set.size() == 1) {
      faceLabels[f] = set.begin()->first;
    } else if (set.size() >= 2) {
      isNode[f] = 1;
      Vector3 n;
      if (meshNormals) {
        n = mesh->GetTriangleNormal(f);
      } else {
        // Without stored normals: the face's own unit normal.
        const Vector3 p0 = mesh->GetVertexCoord(tri[0]);
        n = (mesh->GetVertexCoord(tri[1]) - p0).CrossProduct(mesh->GetVertexCoord(tri[2]) - p0);
        n.Normalise();
      }
      // The node cost is (1 - n·view) times the image's factor, clamped at 0. It is 0 when the
      // normal equals the image's direction and up to twice the factor when opposite; e.g. n·view
      // = 0.5 and a factor of 2 give 1.0.
      for (auto& lc : set) lc.second = std::max(0.0, (1.0 - n * viewDirs[lc.first]) * imageFactors[lc.first]);
    }
  }
  // Single-label faces beside a real choice join the cut, so seams can move onto them.
  std::vector<char> border(faceCount, 0);
  // Only edges joining a multi-label face to a single-label face mark anything.
  for (const EdgeInfo& e : edges) {
    bool multi = false, single = false;
    for (int f : e.mFaceIds) {
      if (labelSets[f].size() >= 2) multi = true;
      if (labelSets[f].size() == 1) single = true;
    }
    if (!multi || !single) continue;
    for (int f : e.mFaceIds)
      if (labelSets[f].size() == 1) border[f] = 1;
  }
  std::vector<int> nodeFaces;
  std::vector<int> faceNode(faceCount, -1);
  for (int f = 0; f < faceCount; ++f) {
    // Node faces are numbered in face order.
    if (!isNode[f] && !border[f]) continue;
    faceNode[f] = static_cast<int>(nodeFaces.size());
    nodeFaces.push_back(f);
  }
  // With no node faces, the cut is skipped and only the single-image faces have labels.
  if (!nodeFaces.empty()) {
    int code = OptimiseFaceLabel(mesh, edges, nodeFaces, faceNode, labelSets, candidates, maps,
                                 refImageList, refImageInfos, onePass, faceLabels);
    if (code != 0) {
      RIR_LOG(1) << "OptimalFuseImageColorIds: OptimiseFaceLabel Failed";
      return code;
    }
  }
  labelSets.clear();
  labelSets.shrink_to_fit();
  // Swapping with an empty vector releases the storage, not just the size; the caller's edges ends
  // empty.
  std::vector<EdgeInfo>().swap(edges);
  // Turns the face labels into fused ids and three corner indices per face.
  AssignCorners(mesh, candidates, maps, faceLabels, fusedColorIds, faceColorIds);
  return 0;
}

}  // namespace detail

}  // namespace RIR
