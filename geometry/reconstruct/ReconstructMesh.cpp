#include "geometry/reconstruct/ReconstructMesh.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <stdexcept>

#include "geometry/foundation/ApiProgress.h"
#include "geometry/foundation/Constants.h"
#include "geometry/foundation/LogSystem.h"
#include "geometry/foundation/MeshUtil.h"
#include "geometry/foundation/NNQuery.h"
#include "geometry/foundation/PointCloudUtil.h"
#include "geometry/foundation/PointList.h"
#include "geometry/foundation/Services.h"
#include "geometry/reconstruct/PoissonReconstructionWrapper.h"
#include "geometry/reconstruct/detail/ReconstructMeshInternal.h"

namespace RIR {
namespace detail {

PoissonDepth PoissonDepthOfQuality(double quality) {
  PoissonDepth d;
  const int q = static_cast<int>(quality);
  const double f = quality - q;
  if (f < 0.05) {
    d.depth = q + 4;
  } else if (f > 0.95) {
    d.depth = q + 5;
  } else {
    // One depth more, solved in a cube enlarged by (1 + s) / 2 per axis: 1.67 at f = 0.05
    // down to 1.13 at f = 0.95, so the result coarsens smoothly between two depths.
    d.depth = q + 5;
    d.extraPoint = true;
    d.extraScale = (2 - quality + q) * 1.2;
  }
  return d;
}

CompositeCloud::CompositeCloud(const IPointCloud* base, std::vector<Vector3> extraCoords,
                               std::vector<Vector3> extraNormals)
    : mpBase(base),
      mExtraCoords(std::move(extraCoords)),
      mExtraNormals(std::move(extraNormals)),
      mTotalCount(base->GetPointCount() + static_cast<int>(mExtraCoords.size())),
      mBaseCount(base->GetPointCount()) {}

Vector3 CompositeCloud::GetPointCoord(int id) const {
  return id < mBaseCount ? mpBase->GetPointCoord(id) : mExtraCoords.at(id - mBaseCount);
}

Vector3 CompositeCloud::GetPointNormal(int id) const {
  return id < mBaseCount ? mpBase->GetPointNormal(id) : mExtraNormals.at(id - mBaseCount);
}

void BuildVertexNeighbors(const ITriMesh* mesh, VertexNeighbors* neighbors,
                          std::vector<bool>* inner) {
  const int V = mesh->GetVertexCount();
  const int T = mesh->GetTriangleCount();
  // Two entries per triangle corner, then sorted and made distinct per vertex in place.
  std::vector<int> triangleCount(V, 0);
  std::vector<int> tri(3 * static_cast<size_t>(T));
  for (int t = 0; t < T; ++t) {
    mesh->GetTriangleVertexIds(t, &tri[3 * static_cast<size_t>(t)]);
    for (int k = 0; k < 3; ++k) ++triangleCount[tri[3 * static_cast<size_t>(t) + k]];
  }
  std::vector<int>& offsets = neighbors->offsets;
  std::vector<int>& ids = neighbors->ids;
  offsets.assign(V + 1, 0);
  for (int v = 0; v < V; ++v) offsets[v + 1] = offsets[v] + 2 * triangleCount[v];
  ids.assign(offsets[V], 0);
  std::vector<int> fill(offsets.begin(), offsets.end() - 1);
  for (int t = 0; t < T; ++t) {
    const int* c = &tri[3 * static_cast<size_t>(t)];
    for (int k = 0; k < 3; ++k) {
      ids[fill[c[k]]++] = c[(k + 1) % 3];
      ids[fill[c[k]]++] = c[(k + 2) % 3];
    }
  }
  std::vector<int>().swap(tri);
  inner->assign(V, true);
  int out = 0;
  for (int v = 0; v < V; ++v) {
    const int begin = offsets[v];
    const int end = offsets[v + 1];
    std::sort(ids.begin() + begin, ids.begin() + end);
    const int count = static_cast<int>(std::unique(ids.begin() + begin, ids.begin() + end) -
                                       (ids.begin() + begin));
    std::copy(ids.begin() + begin, ids.begin() + begin + count, ids.begin() + out);
    offsets[v] = out;
    out += count;
    if (count != triangleCount[v]) (*inner)[v] = false;
  }
  offsets[V] = out;
  ids.resize(out);
  ids.shrink_to_fit();
}

int ComputeVertexFields(const IPointCloud* pointCloud, const ITriMesh* mesh,
                        const std::vector<double>* pointFields, std::vector<double>* vertexField) {
  const double start = Profiler::GetTime();
  const int N = pointCloud->GetPointCount();
  const int V = mesh->GetVertexCount();
  if (pointFields == nullptr || V == 0 || N == 0) return 0;
  const size_t D = pointFields->size() / static_cast<size_t>(N);
  if (D * N != pointFields->size()) {
    RIR_LOG(1) << "ReconstructMesh: pointFields.size() != pointCloud->GetPointCount() * "
                  "fieldDimention";
    return -2;
  }
  PointCloudPointList points(pointCloud);
  NNQuery tree;
  if (tree.Init(&points, nullptr) != 0) {
    RIR_LOG(1) << "ReconstructMesh::ComputeVertexFields: annTool Init Failed";
    return -3;
  }
  // More neighbours than points would read padding ids.
  const int k = std::min(V / N + 1, N);
  RIR_LOG(0) << " neighborCount = " << k;
  vertexField->assign(D * V, 0.0);
  if (D == 0) return 0;
  std::vector<int> ids(static_cast<size_t>(V) * k);
  TriMeshPointList vertices(mesh);
  const int res = tree.FindKNN(&vertices, nullptr, k, ids.data(), nullptr);
  if (res != 0) return res;
  for (int v = 0; v < V; ++v) {
    const int* nn = &ids[static_cast<size_t>(v) * k];
    for (size_t j = 0; j < D; ++j) {
      double sum = 0;
      for (int i = 0; i < k; ++i) sum += (*pointFields)[nn[i] * D + j];
      (*vertexField)[v * D + j] = sum / k;
    }
  }
  RIR_LOG(0) << "ReconstructMesh::ComputeVertexFields time: " << Profiler::GetTime() - start;
  return 0;
}

namespace {

bool CheckInput(const IPointCloud* pointCloud, const ITriMesh* recontructedMesh, double quality,
                const std::vector<double>* pointFields, const std::vector<double>* vertexField,
                double maxHoleAreaRatio) {
  if (pointCloud == nullptr) {
    RIR_LOG(1) << "ReconstructMesh: input point cloud is NULL";
    return false;
  }
  if (!pointCloud->HasNormal()) {
    RIR_LOG(1) << "ReconstructMesh: pointCloud should have normal first.";
    return false;
  }
  if (pointCloud->GetPointCount() < 3) {
    RIR_LOG(1) << "ReconstructMesh: pointCloud->GetPointCount() < 3";
    return false;
  }
  if (recontructedMesh == nullptr) {
    RIR_LOG(1) << "ReconstructMesh: input recontructedMesh is NULL";
    return false;
  }
  // Written as "not inside" so that NaN is refused too.
  if (!(quality >= 0 && quality <= 7)) {
    RIR_LOG(1) << "ReconstructMesh: invalid quality parameter: " << quality;
    return false;
  }
  if ((pointFields == nullptr) != (vertexField == nullptr)) {
    RIR_LOG(1) << "ReconstructMesh: (pointFields == NULL && vertexField != NULL) || "
                  "(pointFields != NULL && vertexField == NULL)";
    return false;
  }
  if (!(maxHoleAreaRatio >= 0 && maxHoleAreaRatio <= 1)) {
    RIR_LOG(1) << "ReconstructMesh: invalid maxHoleAreaRatio parameter: " << maxHoleAreaRatio;
    return false;
  }
  return true;
}

// Clears the inner flag of the vertices far from every point: all of them without fillHoles,
// else those of far regions whose area share exceeds the ratio. Sets *changed when a flag is
// cleared. 0, or the neighbour tree's code.
int MarkFarVertices(const IPointCloud* pointCloud, const TriMesh* mesh,
                    const VertexNeighbors& neighbors, bool fillHoles, double maxHoleAreaRatio,
                    std::vector<bool>* inner, bool* changed) {
  const int V = mesh->GetVertexCount();
  std::vector<double> dist(V);
  {
    PointCloudPointList points(pointCloud);
    NNQuery tree;
    int res = tree.Init(&points, nullptr);
    if (res != 0) {
      RIR_LOG(1) << "ReconstructMesh: pointCloudAnnTool init failed";
      return res;
    }
    TriMeshPointList vertices(mesh);
    res = tree.FindKNN(&vertices, nullptr, 1, nullptr, dist.data());
    if (res != 0) {
      RIR_LOG(1) << "ReconstructMesh: pointCloudAnnTool FindNearestNeighbors failed";
      return res;
    }
  }
  for (double& d : dist) d = std::sqrt(d);
  double median;
  {
    std::vector<double> copy(dist);
    const size_t rank = static_cast<size_t>(std::ceil(V * 0.5)) - 1;
    std::nth_element(copy.begin(), copy.begin() + rank, copy.end());
    median = copy[rank];
  }
  std::vector<bool> far(V, false);
  for (int v = 0; v < V; ++v) far[v] = std::fabs(dist[v] - median) > 5 * median;
  std::vector<double>().swap(dist);

  if (!fillHoles) {
    for (int v = 0; v < V; ++v)
      if (far[v]) {
        (*inner)[v] = false;
        *changed = true;
      }
    return 0;
  }

  // Far regions: connected far vertices. A region's area is that of its triangles, each
  // counted a third per far corner in the region, so a triangle wholly inside counts fully.
  const int T = mesh->GetTriangleCount();
  std::vector<double> farWeight(V, 0.0);  // per far vertex: summed weights of its triangles
  double total = 0;
  for (int t = 0; t < T; ++t) {
    int c[3];
    mesh->GetTriangleVertexIds(t, c);
    const Vector3 p0 = mesh->GetVertexCoord(c[0]);
    const double w =
        (mesh->GetVertexCoord(c[1]) - p0).CrossProduct(mesh->GetVertexCoord(c[2]) - p0).Length();
    total += w;
    for (int k = 0; k < 3; ++k)
      if (far[c[k]]) farWeight[c[k]] += w;
  }
  const double denominator = std::max(REAL_TOL, total);
  std::vector<bool> visited(V, false);
  std::vector<int> region, front, next;
  for (int s = 0; s < V; ++s) {
    if (!far[s] || visited[s]) continue;
    visited[s] = true;
    region.assign(1, s);
    front.assign(1, s);
    while (!front.empty()) {
      next.clear();
      for (int v : front)
        for (const int* u = neighbors.Begin(v); u != neighbors.End(v); ++u) {
          if (visited[*u]) continue;
          visited[*u] = true;
          if (far[*u]) {
            next.push_back(*u);
            region.push_back(*u);
          }
        }
      front.swap(next);
    }
    double weight = 0;
    for (int v : region) weight += farWeight[v];
    if (weight / 3 / denominator > maxHoleAreaRatio) {
      for (int v : region) (*inner)[v] = false;
      *changed = true;
    }
  }
  return 0;
}

// Vertex fields of the uncut result, with the line the uncut paths write on a failure.
int FinishUncut(const IPointCloud* pointCloud, ITriMesh* output,
                const std::vector<double>* pointFields, std::vector<double>* vertexField,
                double t0, ReconstructStepTimes* times) {
  const double start = Profiler::GetTime();
  const int res = ComputeVertexFields(pointCloud, output, pointFields, vertexField);
  times->fields = Profiler::GetTime() - start;
  if (res != 0) {
    RIR_LOG(1) << "ReconstructMesh: ComputeVertexFields failed " << res;
  }
  RIR_LOG(0) << "ReconstructMesh total time: " << Profiler::GetTime() - t0;
  return res;
}

int ReconstructChecked(const CloseMeshFunction& closeMesh, const IPointCloud* pointCloud,
                       ITriMesh* recontructedMesh, double quality, bool fillHoles,
                       const std::vector<double>* pointFields, std::vector<double>* vertexField,
                       double maxHoleAreaRatio, ReconstructStepTimes* times) {
  ApiProgress* progress = ApiProgress::Get();
  progress->SetLocalProgress(0.05);
  const double t0 = Profiler::GetTime();
  double mark = t0;
  auto lap = [&mark](double* into) {
    const double now = Profiler::GetTime();
    *into = now - mark;
    mark = now;
  };

  const PoissonDepth depth = PoissonDepthOfQuality(quality);
  std::unique_ptr<TriMesh> poisson;
  if (!depth.extraPoint) {
    poisson.reset(closeMesh(pointCloud, depth.depth));
  } else {
    Vector3 bboxMin, bboxMax;
    PointCloudPointList points(pointCloud);
    const int res = CalculatePointListBoundingBox(&points, nullptr, bboxMin, bboxMax);
    if (res != 0) {
      RIR_LOG(1) << "ReconstructMesh: CalculatePointListBoundingBox failed: " << res;
      return res;
    }
    const Vector3 center = (bboxMin + bboxMax) / 2;
    CompositeCloud composite(pointCloud, {center + (bboxMax - center) * depth.extraScale},
                             {Vector3(1, 0, 0)});
    poisson.reset(closeMesh(&composite, depth.depth));
  }
  lap(&times->poisson);
  if (poisson == nullptr) {
    RIR_LOG(1) << "ReconstructMesh: ReconstructCloseMesh failed: " << 0;
    return -3;
  }
  progress->SetLocalProgress(0.9);
  const int V = poisson->GetVertexCount();
  const int T = poisson->GetTriangleCount();
  RIR_LOG(0) << " Init vertex count = " << V << " point count = " << pointCloud->GetPointCount();
  RIR_LOG(0) << "ReconstructMesh Construct close mesh time: " << Profiler::GetTime() - t0;
  if (V < 3 || T < 1) {
    RIR_LOG(1) << "ReconstructMesh: invalid reconstructed mesh: vertexCount < 3 || faceCount < 1";
    return -3;
  }

  VertexNeighbors neighbors;
  std::vector<bool> inner;
  BuildVertexNeighbors(poisson.get(), &neighbors, &inner);
  bool changed = std::find(inner.begin(), inner.end(), false) != inner.end();
  lap(&times->adjacency);
  if (maxHoleAreaRatio < 1 || !fillHoles) {
    const int res = MarkFarVertices(pointCloud, poisson.get(), neighbors, fillHoles,
                                    maxHoleAreaRatio, &inner, &changed);
    if (res != 0) return res;
  }
  lap(&times->farMarking);

  if (!changed) {
    RIR_LOG(0) << "ReconstructMesh: no boundary vertex";
    ConvertTriMeshToITriMesh(poisson.get(), recontructedMesh);
    recontructedMesh->UpdateNormal();
    poisson.reset();
    return FinishUncut(pointCloud, recontructedMesh, pointFields, vertexField, t0, times);
  }

  const int trimmed = TrimByHarmonicField(pointCloud, poisson.get(), neighbors, inner,
                                          recontructedMesh, &times->trimmingSolve);
  poisson.reset();
  lap(&times->trimming);
  if (trimmed == 1)
    return FinishUncut(pointCloud, recontructedMesh, pointFields, vertexField, t0, times);
  if (trimmed != 0) return -3;
  progress->SetLocalProgress(0.98);
  const int res = ComputeVertexFields(pointCloud, recontructedMesh, pointFields, vertexField);
  lap(&times->fields);
  if (gLogStat) {
    RIR_LOG(1) << "ReconstructMesh total time: " << Profiler::GetTime() - t0;
  }
  progress->SetLocalProgress(1);
  return res;
}

}  // namespace

int ReconstructWith(const CloseMeshFunction& closeMesh, const IPointCloud* pointCloud,
                    ITriMesh* recontructedMesh, double quality, bool fillHoles,
                    const std::vector<double>* pointFields, std::vector<double>* vertexField,
                    double maxHoleAreaRatio, ReconstructStepTimes* times) {
  ReconstructStepTimes unused;
  if (times == nullptr) times = &unused;
  ApiProgress::Get()->SetLocalProgress(0);
  if (!CheckInput(pointCloud, recontructedMesh, quality, pointFields, vertexField,
                  maxHoleAreaRatio))
    return -2;
  try {
    return ReconstructChecked(closeMesh, pointCloud, recontructedMesh, quality, fillHoles,
                              pointFields, vertexField, maxHoleAreaRatio, times);
  } catch (const std::exception& e) {
    // The mesh worker calls this directly: an escaping exception would end the application
    // with the scan unsaved.
    RIR_LOG(1) << "ReconstructMesh: exception: " << e.what();
    return -3;
  }
}

}  // namespace detail

int ReconstructMesh::Reconstruct(const IPointCloud* pointCloud, ITriMesh* recontructedMesh,
                                 double quality, bool fillHoles,
                                 const std::vector<double>* pointFields,
                                 std::vector<double>* vertexField, double maxHoleAreaRatio) {
  return detail::ReconstructWith(SPR::PoissonReconstructionWrapper::ReconstructCloseMesh,
                                 pointCloud, recontructedMesh, quality, fillHoles, pointFields,
                                 vertexField, maxHoleAreaRatio);
}

}  // namespace RIR
