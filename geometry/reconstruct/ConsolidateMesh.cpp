#include "geometry/reconstruct/ConsolidateMesh.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "geometry/foundation/ApiProgress.h"
#include "geometry/foundation/Constants.h"
#include "geometry/foundation/HugePages.h"
#include "geometry/foundation/LogSystem.h"
#include "geometry/foundation/MeshUtil.h"
#include "geometry/foundation/Services.h"
#include "geometry/foundation/ThreadPool.h"
#include "geometry/foundation/TriMesh.h"
#include "geometry/foundation/TriMeshInfo.h"
#include "geometry/foundation/Vector.h"

namespace RIR {

namespace {

// Triangles per part of the parallel phases: small enough that two threads share the work
// evenly, large enough that taking a part costs nothing next to its work.
constexpr int kFaceBlock = 4096;

// Runs the parts on the crew; an exception inside a part is carried out of the call (the
// pool would only end that part and the result would be silently incomplete).
class GuardedRun {
 public:
  explicit GuardedRun(TaskCrew& crew) : mCrew(crew) {}

  void Run(int parts, const std::function<void(int)>& part) {
    mCrew.Run(parts, [&](int p) {
      try {
        part(p);
      } catch (const std::exception& e) {
        Fail(e.what());
      } catch (...) {
        Fail("unknown exception in a worker");
      }
    });
    if (mFailed) throw std::runtime_error(mWhat);
  }

 private:
  void Fail(const char* what) {
    std::lock_guard<std::mutex> lock(mMutex);
    if (!mFailed) mWhat = what;
    mFailed = true;
  }

  TaskCrew& mCrew;
  std::mutex mMutex;
  bool mFailed = false;
  std::string mWhat;
};

int BlockCount(int n) { return (n + kFaceBlock - 1) / kFaceBlock; }

// The working lists of a million-triangle mesh come to some hundred megabytes that are
// written once: on huge pages their first writes cost a few page faults instead of tens of
// thousands, which took more time than the filtering itself.
template <class T>
void SizeOnHugePages(std::vector<T>& v, size_t n) {
  ReserveOnHugePages(v, n);
  v.resize(n);
}

// Mark lists of F entries for the parts of one call: a part borrows one and gives it back,
// so no more are made than threads run at once.
class MarkLists {
 public:
  explicit MarkLists(int size) : mSize(size) {}

  std::vector<int> Take() {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mFree.empty()) {
      std::vector<int> list;
      ReserveOnHugePages(list, mSize);
      list.assign(mSize, -1);
      return list;
    }
    std::vector<int> list = std::move(mFree.back());
    mFree.pop_back();
    return list;
  }
  void Give(std::vector<int> list) {
    std::lock_guard<std::mutex> lock(mMutex);
    mFree.push_back(std::move(list));
  }

 private:
  int mSize;
  std::mutex mMutex;
  std::vector<std::vector<int>> mFree;
};

// The mesh's triangles as plain corner ids, read once.
void LoadTriangles(const ITriMesh* mesh, std::vector<int>& corners) {
  const int f = mesh->GetTriangleCount();
  SizeOnHugePages(corners, static_cast<size_t>(f) * 3);
  for (int t = 0; t < f; ++t) mesh->GetTriangleVertexIds(t, &corners[static_cast<size_t>(t) * 3]);
}

void LoadCoords(const ITriMesh* mesh, std::vector<Vector3>& coords) {
  const int v = mesh->GetVertexCount();
  SizeOnHugePages(coords, v);
  for (int i = 0; i < v; ++i) coords[i] = mesh->GetVertexCoord(i);
}

void LoadTriangleNormals(const ITriMesh* mesh, std::vector<Vector3>& normals) {
  const int f = mesh->GetTriangleCount();
  SizeOnHugePages(normals, f);
  for (int t = 0; t < f; ++t) normals[t] = mesh->GetTriangleNormal(t);
}

// Per triangle, every other triangle that shares a vertex with it, without repeats, in the
// order of first appearance over its corners' vertex-face lists. Stored as one id list with
// offsets (a million small vectors would cost more to allocate than to fill).
struct FaceNeighbourhoods {
  std::vector<int> offsets;  // F + 1
  std::vector<int> ids;

  int Begin(int t) const { return offsets[t]; }
  int End(int t) const { return offsets[t + 1]; }
};

// Calls visit(g) for every neighbour of triangle t, in order, each once. `mark` holds one
// entry per triangle; marking with a stamp unique to t (and to the pass) makes clearing
// between triangles unnecessary.
template <class Visit>
void ForEachNeighbour(int t, int stamp, const std::vector<int>& corners,
                      const std::vector<std::vector<int>>& vertexFaces, std::vector<int>& mark,
                      Visit visit) {
  mark[t] = stamp;
  for (int k = 0; k < 3; ++k) {
    for (int g : vertexFaces[corners[static_cast<size_t>(t) * 3 + k]]) {
      if (mark[g] != stamp) {
        mark[g] = stamp;
        visit(g);
      }
    }
  }
}

// Counted first and then written in place: one list of about 12 ids per triangle, without a
// second copy of it. Stamps are t in the counting pass and F + t in the writing pass.
void BuildNeighbourhoods(GuardedRun& run, const std::vector<int>& corners,
                         const std::vector<std::vector<int>>& vertexFaces, int f,
                         FaceNeighbourhoods& out) {
  const int blocks = BlockCount(f);
  MarkLists marks(f);
  SizeOnHugePages(out.offsets, static_cast<size_t>(f) + 1);
  out.offsets[0] = 0;
  run.Run(blocks, [&](int b) {
    std::vector<int> mark = marks.Take();
    const int end = std::min(f, (b + 1) * kFaceBlock);
    for (int t = b * kFaceBlock; t < end; ++t) {
      int count = 0;
      ForEachNeighbour(t, t, corners, vertexFaces, mark, [&](int) { ++count; });
      out.offsets[t + 1] = count;
    }
    marks.Give(std::move(mark));
  });
  for (int t = 0; t < f; ++t) out.offsets[t + 1] += out.offsets[t];
  SizeOnHugePages(out.ids, out.offsets[f]);
  run.Run(blocks, [&](int b) {
    std::vector<int> mark = marks.Take();
    const int end = std::min(f, (b + 1) * kFaceBlock);
    for (int t = b * kFaceBlock; t < end; ++t) {
      int* ids = &out.ids[out.offsets[t]];
      ForEachNeighbour(t, f + t, corners, vertexFaces, mark, [&](int g) { *ids++ = g; });
    }
    marks.Give(std::move(mark));
  });
}

// Mean centroid distance between sampled triangles and their neighbours: every step-th
// triangle, step = max(1, F / 100000), so at most about 200000 are visited.
double AverageFaceDistance(const std::vector<Vector3>& centroids, const FaceNeighbourhoods& nb) {
  const int f = static_cast<int>(centroids.size());
  const int step = std::max(1, f / 100000);
  double sum = 0;
  long long count = 0;
  for (int t = 0; t < f; t += step) {
    for (int i = nb.Begin(t); i < nb.End(t); ++i) sum += (centroids[t] - centroids[nb.ids[i]]).Length();
    count += nb.End(t) - nb.Begin(t);
  }
  return count > 0 ? sum / static_cast<double>(count) : 0.0;
}

bool IsFinite(const Vector3& v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// One triangle's filtered normal: the area-weighted mean of its neighbours' normals, each
// weighed down by its normal difference (range) and its centroid distance (space). A
// spatial scale of (nearly) 0 would divide by zero: the spatial factor is then left out.
// A result that is not finite is never stored: the triangle keeps its normal.
Vector3 FilterNormal(int t, const FaceNeighbourhoods& nb, const std::vector<Vector3>& normals,
                     const std::vector<Vector3>& centroids, const std::vector<double>& areas,
                     double twoSigmaC2, bool spatial, double twoSigmaS2) {
  const Vector3& nt = normals[t];
  if (nb.Begin(t) == nb.End(t)) return nt;
  Vector3 m;
  for (int i = nb.Begin(t); i < nb.End(t); ++i) {
    const int g = nb.ids[i];
    const Vector3& ng = normals[g];
    double w = areas[g] / std::exp((nt - ng).LengthSquared() / twoSigmaS2);
    if (spatial) w = w / std::exp((centroids[t] - centroids[g]).LengthSquared() / twoSigmaC2);
    m += ng * w;
  }
  m.Normalise();
  return IsFinite(m) ? m : nt;
}

// The vertex update on plain lists: `positions` in and out, the two scratch lists are sized
// here. Every round reads the positions of the round before.
void MoveVerticesOntoPlanes(const std::vector<int>& corners,
                            const std::vector<std::vector<int>>& vertexFaces,
                            const std::vector<Vector3>& normals, int iterationCount,
                            std::vector<Vector3>& positions, std::vector<Vector3>& next,
                            std::vector<Vector3>& centroids) {
  const int v = static_cast<int>(positions.size());
  const int f = static_cast<int>(normals.size());
  SizeOnHugePages(next, v);
  SizeOnHugePages(centroids, f);
  ApiProgress* progress = ApiProgress::Get();
  for (int k = 0; k < iterationCount; ++k) {
    progress->SetLocalProgress(static_cast<double>(k) / iterationCount);
    for (int t = 0; t < f; ++t) {
      const int* c = &corners[static_cast<size_t>(t) * 3];
      centroids[t] = (positions[c[0]] + positions[c[1]] + positions[c[2]]) / 3.0;
    }
    for (int i = 0; i < v; ++i) {
      const std::vector<int>& faces = vertexFaces[i];
      if (faces.empty()) {
        next[i] = positions[i];
        continue;
      }
      Vector3 s;
      for (int g : faces) s += normals[g] * ((centroids[g] - positions[i]) * normals[g]);
      next[i] = positions[i] + s / static_cast<double>(faces.size());
    }
    positions.swap(next);
  }
  progress->SetLocalProgress(1.0);
}

int SmoothGeometryImpl(ITriMesh* triMesh, int iterationCount, double smoothIntensity) {
  ApiProgress* progress = ApiProgress::Get();
  progress->SetLocalProgress(0);
  if (triMesh == nullptr) {
    RIR_LOG(1) << "ConsolidateMesh::SmoothGeometry: triMesh is NULL";
    return -2;
  }
  if (iterationCount < 1) {
    RIR_LOG(1) << "ConsolidateMesh::SmoothGeometry: invalid iterationCount " << iterationCount;
    return -2;
  }
  // Written so that NaN fails too.
  if (!(smoothIntensity >= 0 && smoothIntensity <= 1)) {
    RIR_LOG(1) << "ConsolidateMesh::SmoothGeometry: invalid smoothIntensity " << smoothIntensity;
    return -2;
  }
  if (smoothIntensity < REAL_TOL) return 0;
  const int v = triMesh->GetVertexCount();
  const int f = triMesh->GetTriangleCount();
  if (v < 3 || f < 1) {
    RIR_LOG(1) << "ConsolidateMesh::SmoothGeometry: vertexCount < 3 || faceCount < 1 ";
    return -2;
  }
  const double start = Profiler::GetTime();
  if (!triMesh->HasTriangleNormal()) triMesh->UpdateNormal();

  TriMeshInfo info;
  int r = info.CacheVertexFaceNeighbors(triMesh);
  if (r != 0) {
    RIR_LOG(1) << "ConsolidateMesh::SmoothGeometry:  CacheVertexFaceNeighbors failed " << r;
    return r;
  }
  progress->SetLocalProgress(0.1);
  RIR_LOG(0) << "ConsolidateMesh::SmoothGeometry time: CacheVertexFaceNeighbors "
             << Profiler::GetTime() - start;

  std::vector<int> corners;
  LoadTriangles(triMesh, corners);
  std::vector<Vector3> coords;
  LoadCoords(triMesh, coords);

  // One crew serves every parallel phase; each triangle's result is computed the same way
  // whichever thread takes it, so the output does not depend on the thread count.
  TaskCrew crew(GetThreadCount());
  GuardedRun run(crew);
  FaceNeighbourhoods neighbourhoods;
  BuildNeighbourhoods(run, corners, info.GetVertexFaceNeighbors(), f, neighbourhoods);
  std::vector<double> areas;
  ReserveOnHugePages(areas, f);
  r = ComputeTriangleAreas(triMesh, areas);
  if (r != 0) {
    RIR_LOG(1) << "ConsolidateMesh::SmoothGeometry: ComputeTriangleAreas failed " << r;
    return r;
  }
  progress->SetLocalProgress(0.3);
  progress->PushProgressStack(0.9);
  RIR_LOG(0) << "ConsolidateMesh::SmoothGeometry time: neighbourhoods " << Profiler::GetTime() - start;

  std::vector<Vector3> normals;
  LoadTriangleNormals(triMesh, normals);
  std::vector<Vector3> filtered;
  SizeOnHugePages(filtered, f);
  // Computed once from the input positions; later rounds change only the normals.
  std::vector<Vector3> centroids;
  SizeOnHugePages(centroids, f);
  for (int t = 0; t < f; ++t) {
    const int* c = &corners[static_cast<size_t>(t) * 3];
    centroids[t] = (coords[c[0]] + coords[c[1]] + coords[c[2]]) / 3.0;
  }
  const double avgFaceDist = AverageFaceDistance(centroids, neighbourhoods);
  const bool spatial = avgFaceDist > REAL_TOL;
  const double twoSigmaC2 = (avgFaceDist + avgFaceDist) * avgFaceDist;
  const double twoSigmaS2 = (smoothIntensity + smoothIntensity) * smoothIntensity;
  const int blocks = BlockCount(f);
  for (int i = 0; i < iterationCount; ++i) {
    // Every triangle of a round reads the normals of the round before, never a mix.
    run.Run(blocks, [&](int b) {
      const int end = std::min(f, (b + 1) * kFaceBlock);
      for (int t = b * kFaceBlock; t < end; ++t) {
        filtered[t] = FilterNormal(t, neighbourhoods, normals, centroids, areas, twoSigmaC2,
                                   spatial, twoSigmaS2);
      }
    });
    normals.swap(filtered);
    progress->SetLocalProgress(static_cast<double>(i + 1) / iterationCount);
  }
  for (int t = 0; t < f; ++t) triMesh->SetTriangleNormal(t, normals[t]);
  progress->PopProgressStack();
  RIR_LOG(0) << "ConsolidateMesh::SmoothGeometry time: filtering " << Profiler::GetTime() - start;

  // The vertex update of UpdateCoordByTriangleNormal on the lists already at hand: its
  // checks hold here (face normals just written, counts checked, cache built), and the
  // mesh's coordinates are still the loaded ones. The normals are read back as the mesh
  // stores them.
  LoadTriangleNormals(triMesh, normals);
  progress->MakeDummy();
  try {
    MoveVerticesOntoPlanes(corners, info.GetVertexFaceNeighbors(), normals, 10, coords, filtered,
                           centroids);
  } catch (...) {
    progress->MakeActive();
    throw;
  }
  progress->MakeActive();
  for (int i = 0; i < v; ++i) triMesh->SetVertexCoord(i, coords[i]);
  triMesh->UpdateNormal();
  progress->SetLocalProgress(1.0);
  RIR_LOG(0) << "ConsolidateMesh::SmoothGeometry time: total " << Profiler::GetTime() - start;
  return 0;
}

}  // namespace

int ConsolidateMesh::SmoothGeometry(ITriMesh* triMesh, int iterationCount, double smoothIntensity) {
  // The engine calls this on its mesh worker thread, where an escaping exception would end
  // the application.
  try {
    return SmoothGeometryImpl(triMesh, iterationCount, smoothIntensity);
  } catch (const std::exception& e) {
    RIR_LOG(1) << "ConsolidateMesh::SmoothGeometry: exception: " << e.what();
    return -3;
  }
}

int ConsolidateMesh::UpdateCoordByTriangleNormal(ITriMesh* triMesh, TriMeshInfo* info,
                                                 int iterationCount) {
  if (!triMesh->HasTriangleNormal()) {
    RIR_LOG(1) << "UpdateCoordByTriangleNormal: triMesh should have face normal";
    return -2;
  }
  const int v = triMesh->GetVertexCount();
  const int f = triMesh->GetTriangleCount();
  if (v < 3 || f < 1) {
    RIR_LOG(1) << "UpdateCoordByTriangleNormal invalid vertexCount: " << v
               << " triangleCount: " << f;
    return -2;
  }
  const double start = Profiler::GetTime();
  const int r = info->CacheVertexFaceNeighbors(triMesh);
  if (r != 0) {
    RIR_LOG(1) << "UpdateCoordByTriangleNormal CacheVertexFaceNeighbors failed " << r;
    return r;
  }
  std::vector<int> corners;
  LoadTriangles(triMesh, corners);
  std::vector<Vector3> normals;
  LoadTriangleNormals(triMesh, normals);
  std::vector<Vector3> positions;
  LoadCoords(triMesh, positions);
  std::vector<Vector3> next, centroids;
  MoveVerticesOntoPlanes(corners, info->GetVertexFaceNeighbors(), normals, iterationCount,
                         positions, next, centroids);
  for (int i = 0; i < v; ++i) triMesh->SetVertexCoord(i, positions[i]);
  RIR_LOG(0) << "UpdateCoordByTriangleNormal: total time " << Profiler::GetTime() - start;
  return 0;
}

}  // namespace RIR
