#include "geometry/reconstruct/ReconstructMesh.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include "geometry/foundation/ApiProgress.h"
#include "geometry/foundation/Constants.h"
#include "geometry/foundation/LogSystem.h"
#include "geometry/foundation/MeshUtil.h"
#include "geometry/foundation/NNQuery.h"
#include "geometry/foundation/PointCloudUtil.h"
#include "geometry/foundation/PointList.h"
#include "geometry/foundation/Services.h"
#include "geometry/foundation/StageTimer.h"
#include "geometry/foundation/StepCancel.h"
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

namespace {

// Union-find over dense ids with path halving.
class ManifoldUnionFind {
 public:
  explicit ManifoldUnionFind(size_t n) : mParent(n) {
    for (size_t i = 0; i < n; ++i) mParent[i] = static_cast<int>(i);
  }
  int Find(int i) {
    while (mParent[i] != i) i = mParent[i] = mParent[mParent[i]];
    return i;
  }
  void Join(int a, int b) {
    a = Find(a);
    b = Find(b);
    if (a != b) mParent[std::max(a, b)] = std::min(a, b);
  }

 private:
  std::vector<int> mParent;
};

uint64_t ManifoldEdgeKey(int a, int b) {
  return (static_cast<uint64_t>(std::min(a, b)) << 32) | static_cast<uint32_t>(std::max(a, b));
}

// The half-edges [begin, end) of one edge used by three or more triangles, in the order of
// their triangles' angle around the edge, starting with one that runs from the edge's lower
// vertex id to its higher; empty unless the windings alternate around the edge, as those of
// a consistently oriented surface do.
std::vector<int> ManifoldRingAroundEdge(const std::vector<std::array<int, 3>>& tri,
                                        const std::vector<Vector3>& coords,
                                        const std::vector<std::pair<uint64_t, int>>& halfEdges,
                                        size_t begin, size_t end) {
  std::vector<int> ring;
  const int a = static_cast<int>(halfEdges[begin].first >> 32);
  const int b = static_cast<int>(halfEdges[begin].first & 0xffffffffu);
  Vector3 axis = coords[b] - coords[a];
  if ((end - begin) % 2 != 0 || axis.Normalise() < REAL_TOL) return ring;
  // Any unit vector across the axis, and the one completing the frame.
  Vector3 e1 = std::fabs(axis.x) < 0.9 ? Vector3(1, 0, 0) : Vector3(0, 1, 0);
  e1 = e1 - axis * (e1 * axis);
  e1.Normalise();
  const Vector3 e2 = axis.CrossProduct(e1);
  std::vector<std::pair<double, int>> sides;
  for (size_t i = begin; i < end; ++i) {
    const int h = halfEdges[i].second;
    const std::array<int, 3>& c = tri[h / 3];
    const Vector3 w = coords[c[(h % 3 + 2) % 3]] - coords[a];
    sides.emplace_back(std::atan2(w * e2, w * e1), h);
  }
  std::sort(sides.begin(), sides.end());
  const size_t n = sides.size();
  auto forward = [&](size_t i) { return tri[sides[i].second / 3][sides[i].second % 3] == a; };
  for (size_t i = 0; i < n; ++i)
    if (forward(i) == forward((i + 1) % n)) return ring;
  const size_t first = forward(0) ? 0 : 1;
  for (size_t i = 0; i < n; ++i) ring.push_back(sides[(first + i) % n].second);
  return ring;
}

}  // namespace

bool MakeEdgeManifold(TriMesh* mesh, ManifoldRepair* report) {
  ManifoldRepair unused;
  if (report == nullptr) report = &unused;
  *report = ManifoldRepair();
  const int V = mesh->GetVertexCount();
  const int T = mesh->GetTriangleCount();
  std::vector<std::array<int, 3>> tri(T);
  for (int t = 0; t < T; ++t) mesh->GetTriangleVertexIds(t, tri[t].data());
  std::vector<char> keep(T, 1);

  // Triangles with a repeated corner; coincident triangles: an opposite pair encloses
  // nothing and goes, a repeated copy of the same winding goes.
  {
    struct Entry {
      std::array<int, 3> sorted;
      bool even;
      int t;
    };
    std::vector<Entry> entries;
    entries.reserve(T);
    for (int t = 0; t < T; ++t) {
      const std::array<int, 3>& c = tri[t];
      if (c[0] == c[1] || c[1] == c[2] || c[0] == c[2]) {
        keep[t] = 0;
        ++report->droppedTriangles;
        continue;
      }
      Entry e{c, true, t};
      // The winding's parity: the sorted order reached by an even number of swaps or not.
      for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2 - i; ++j)
          if (e.sorted[j] > e.sorted[j + 1]) {
            std::swap(e.sorted[j], e.sorted[j + 1]);
            e.even = !e.even;
          }
      entries.push_back(e);
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
      return a.sorted != b.sorted ? a.sorted < b.sorted : a.t < b.t;
    });
    for (size_t i = 0; i < entries.size();) {
      size_t j = i;
      while (j < entries.size() && entries[j].sorted == entries[i].sorted) ++j;
      if (j - i > 1) {
        std::vector<int> even, odd;
        for (size_t k = i; k < j; ++k) (entries[k].even ? even : odd).push_back(entries[k].t);
        const size_t pairs = std::min(even.size(), odd.size());
        // The first of the remaining same-winding copies stays.
        std::vector<int>& rest = even.size() > pairs ? even : odd;
        for (size_t k = 0; k < pairs; ++k) keep[even[k]] = keep[odd[k]] = 0;
        for (size_t k = pairs + 1; k < rest.size(); ++k) keep[rest[k]] = 0;
        report->droppedTriangles += static_cast<int>(j - i) - (rest.size() > pairs ? 1 : 0);
      }
      i = j;
    }
  }

  std::vector<Vector3> coords(V);
  for (int v = 0; v < V; ++v) coords[v] = mesh->GetVertexCoord(v);

  // Corners (3 t + k) joined across every edge used by exactly two triangles in opposite
  // directions, and across pairs of neighbours around an edge in more; each class of corners
  // at a vertex is one fan. Joining at both ends of an edge keeps each pair on one copy of it.
  std::vector<std::pair<int, int>> twoSided;  // the half-edges of the two-triangle edges
  struct Crowded {
    std::vector<int> ring;  // ManifoldRingAroundEdge
    int mode;               // 0, 1: pairs start at ring[0], ring[1]; 2: none joined
  };
  std::vector<Crowded> crowded;
  {
    std::vector<std::pair<uint64_t, int>> halfEdges;
    halfEdges.reserve(3 * static_cast<size_t>(T));
    for (int t = 0; t < T; ++t)
      if (keep[t])
        for (int k = 0; k < 3; ++k)
          halfEdges.emplace_back(ManifoldEdgeKey(tri[t][k], tri[t][(k + 1) % 3]), 3 * t + k);
    std::sort(halfEdges.begin(), halfEdges.end());
    for (size_t i = 0; i < halfEdges.size();) {
      size_t j = i;
      while (j < halfEdges.size() && halfEdges[j].first == halfEdges[i].first) ++j;
      if (j - i == 2) {
        twoSided.emplace_back(halfEdges[i].second, halfEdges[i + 1].second);
      } else if (j - i > 2) {
        Crowded c{ManifoldRingAroundEdge(tri, coords, halfEdges, i, j), 0};
        if (c.ring.empty()) c.mode = 2;
        crowded.push_back(std::move(c));
      }
      i = j;
    }
  }
  std::unique_ptr<ManifoldUnionFind> corners;
  auto joinOpposite = [&](int h1, int h2) {
    const int t1 = h1 / 3, k1 = h1 % 3, t2 = h2 / 3, k2 = h2 % 3;
    // Only opposite directions: h1 runs a -> b, h2 runs b -> a.
    if (tri[t1][k1] != tri[t2][(k2 + 1) % 3]) return;
    corners->Join(3 * t1 + k1, 3 * t2 + (k2 + 1) % 3);
    corners->Join(3 * t1 + (k1 + 1) % 3, 3 * t2 + k2);
  };
  // The first pairing around a crowded edge joins each forward triangle (in angle order) to
  // the next, across the empty wedge in front of its normal; where the pairs then still share
  // one copy of the edge, or leave one alone on a copy, because the sheets meet again
  // elsewhere, the pairing across the solid wedges is tried, and then none.
  for (int round = 0; round < 3; ++round) {
    corners.reset(new ManifoldUnionFind(3 * static_cast<size_t>(T)));
    for (const auto& e : twoSided) joinOpposite(e.first, e.second);
    for (const Crowded& c : crowded) {
      if (c.mode == 2) continue;
      const size_t n = c.ring.size();
      for (size_t i = 0; i < n; i += 2)
        joinOpposite(c.ring[(c.mode + i) % n], c.ring[(c.mode + i + 1) % n]);
    }
    bool again = false;
    std::map<std::pair<int, int>, int> copies;
    for (Crowded& c : crowded) {
      if (c.mode == 2) continue;
      copies.clear();
      for (int h : c.ring) {
        const int t = h / 3, k = h % 3;
        int fa = corners->Find(3 * t + k), fb = corners->Find(3 * t + (k + 1) % 3);
        if (tri[t][k] > tri[t][(k + 1) % 3]) std::swap(fa, fb);
        ++copies[std::make_pair(fa, fb)];
      }
      for (const auto& e : copies)
        if (e.second != 2) {
          ++c.mode;
          again = true;
          break;
        }
    }
    if (!again) break;
  }

  // One vertex per fan: the fan of a vertex's first corner keeps the id, others get a copy.
  {
    std::vector<int> firstFan(V, -1);
    std::unordered_map<int, int> copyOfFan;
    for (int t = 0; t < T; ++t) {
      if (!keep[t]) continue;
      for (int k = 0; k < 3; ++k) {
        const int v = tri[t][k];
        const int fan = corners->Find(3 * t + k);
        if (firstFan[v] < 0) firstFan[v] = fan;
        if (firstFan[v] == fan) continue;
        auto it = copyOfFan.find(fan);
        if (it == copyOfFan.end()) {
          it = copyOfFan.emplace(fan, static_cast<int>(coords.size())).first;
          coords.push_back(coords[v]);
          ++report->splitVertices;
        }
        tri[t][k] = it->second;
      }
    }
  }

  // Parts through shared vertices; tiny ones beside the whole are noise bubbles.
  const int W = static_cast<int>(coords.size());
  int keptTriangles = 0;
  {
    ManifoldUnionFind parts(W);
    double edgeSum = 0;
    for (int t = 0; t < T; ++t) {
      if (!keep[t]) continue;
      ++keptTriangles;
      for (int k = 0; k < 3; ++k) {
        parts.Join(tri[t][k], tri[t][(k + 1) % 3]);
        edgeSum += coords[tri[t][k]].Distance(coords[tri[t][(k + 1) % 3]]);
      }
    }
    if (keptTriangles > 0) {
      const double meanEdge = edgeSum / (3.0 * keptTriangles);
      std::unordered_map<int, int> partOf;  // root -> index into the lists below
      std::vector<int> partTriangles;
      std::vector<Vector3> partMin, partMax;
      for (int t = 0; t < T; ++t) {
        if (!keep[t]) continue;
        const int root = parts.Find(tri[t][0]);
        auto it = partOf.find(root);
        if (it == partOf.end()) {
          it = partOf.emplace(root, static_cast<int>(partTriangles.size())).first;
          partTriangles.push_back(0);
          partMin.push_back(coords[tri[t][0]]);
          partMax.push_back(coords[tri[t][0]]);
        }
        const int p = it->second;
        ++partTriangles[p];
        for (int k = 0; k < 3; ++k)
          for (int a = 0; a < 3; ++a) {
            partMin[p][a] = std::min(partMin[p][a], coords[tri[t][k]][a]);
            partMax[p][a] = std::max(partMax[p][a], coords[tri[t][k]][a]);
          }
      }
      const double smallSize = 12 * meanEdge;
      std::vector<char> tiny(partTriangles.size(), 0);
      for (size_t p = 0; p < partTriangles.size(); ++p)
        tiny[p] = partTriangles[p] < 0.01 * keptTriangles &&
                  partMin[p].Distance(partMax[p]) < smallSize;
      if (std::find(tiny.begin(), tiny.end(), 0) != tiny.end() &&
          std::find(tiny.begin(), tiny.end(), 1) != tiny.end()) {
        // A tiny part is a bubble of the noise band only when it lies close to the rest of the
        // surface; a small object of its own, far from it, stays.
        std::vector<Vector3> bigVertices, tinyVertices;
        std::vector<int> tinyPartOf;
        std::vector<char> seen(W, 0);
        for (int t = 0; t < T; ++t) {
          if (!keep[t]) continue;
          const int p = partOf[parts.Find(tri[t][0])];
          for (int k = 0; k < 3; ++k) {
            const int v = tri[t][k];
            if (seen[v]) continue;
            seen[v] = 1;
            if (tiny[p]) {
              tinyVertices.push_back(coords[v]);
              tinyPartOf.push_back(p);
            } else {
              bigVertices.push_back(coords[v]);
            }
          }
        }
        std::vector<double> distances(tinyVertices.size());
        std::vector<double> queries(3 * tinyVertices.size());
        for (size_t i = 0; i < tinyVertices.size(); ++i)
          for (int a = 0; a < 3; ++a) queries[3 * i + a] = tinyVertices[i][a];
        NNQuery tree;
        std::vector<char> near(partTriangles.size(), 0);
        if (tree.Init(bigVertices, nullptr) == 0 &&
            tree.FindKNN(queries.data(), static_cast<int>(tinyVertices.size()), 1, nullptr,
                         distances.data()) == 0) {
          for (size_t i = 0; i < tinyVertices.size(); ++i)
            if (distances[i] < smallSize * smallSize) near[tinyPartOf[i]] = 1;
        }
        std::vector<char> dropPart(partTriangles.size(), 0);
        for (size_t p = 0; p < partTriangles.size(); ++p)
          if (tiny[p] && near[p]) {
            dropPart[p] = 1;
            ++report->droppedParts;
            report->droppedPartTriangles += partTriangles[p];
          }
        for (int t = 0; t < T; ++t)
          if (keep[t] && dropPart[partOf[parts.Find(tri[t][0])]]) {
            keep[t] = 0;
            --keptTriangles;
          }
      }
    }
  }

  if (report->droppedTriangles == 0 && report->splitVertices == 0 && report->droppedParts == 0)
    return false;

  // Rebuilt without the vertices no kept triangle uses; the others keep their order.
  std::vector<char> used(W, 0);
  for (int t = 0; t < T; ++t)
    if (keep[t])
      for (int k = 0; k < 3; ++k) used[tri[t][k]] = 1;
  // Vertices no triangle used before stay: only what the repair orphaned goes.
  std::vector<char> usedBefore(V, 0);
  for (int t = 0; t < T; ++t) {
    int c[3];
    mesh->GetTriangleVertexIds(t, c);
    for (int k = 0; k < 3; ++k) usedBefore[c[k]] = 1;
  }
  std::vector<int> newId(W, -1);
  mesh->Clear();
  for (int v = 0; v < W; ++v)
    if (used[v] || (v < V && !usedBefore[v])) newId[v] = mesh->InsertVertex(coords[v]);
  for (int t = 0; t < T; ++t)
    if (keep[t]) mesh->InsertTriangle(newId[tri[t][0]], newId[tri[t][1]], newId[tri[t][2]]);
  return true;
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
  if (!(quality >= ReconstructMesh::kMinQuality && quality <= ReconstructMesh::kMaxQuality)) {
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

// The Poisson surface of cloud, or null. Poisson cannot be interrupted: it runs over a copy of
// the cloud (in double precision, as the interface hands it out) on a thread of its own, which
// a cancel leaves to finish unobserved (cancelled is then set), so the cancel waits for no
// solve.
TriMesh* CloseMeshUnlessCancelled(const CloseMeshFunction& closeMesh, const IPointCloud* cloud,
                                  int depth, bool* cancelled) {
  struct Input {
    PointCloud empty{true, false, false};
    std::unique_ptr<CompositeCloud> cloud;
  };
  auto input = std::make_shared<Input>();
  const int n = cloud->GetPointCount();
  std::vector<Vector3> coords(n), normals(n);
  for (int i = 0; i < n; ++i) {
    coords[i] = cloud->GetPointCoord(i);
    normals[i] = cloud->GetPointNormal(i);
  }
  input->cloud =
      std::make_unique<CompositeCloud>(&input->empty, std::move(coords), std::move(normals));
  auto surface = std::make_shared<std::unique_ptr<TriMesh>>();
  const bool ended = RunUnlessCancelled([closeMesh, input, surface, depth] {
    surface->reset(closeMesh(input->cloud.get(), depth));
  });
  *cancelled = !ended;
  return ended ? surface->release() : nullptr;
}

int ReconstructChecked(const CloseMeshFunction& closeMesh, const IPointCloud* pointCloud,
                       ITriMesh* recontructedMesh, double quality, bool fillHoles,
                       const std::vector<double>* pointFields, std::vector<double>* vertexField,
                       double maxHoleAreaRatio, ReconstructStepTimes* times) {
  ApiProgress* progress = ApiProgress::Get();
  progress->SetLocalProgress(0.05);
  const double t0 = Profiler::GetTime();
  double mark = t0;
  StageTimer stages;
  auto lap = [&mark, &stages](double* into, const char* stage) {
    const double now = Profiler::GetTime();
    *into = now - mark;
    mark = now;
    stages.Lap(stage);
  };

  const PoissonDepth depth = PoissonDepthOfQuality(quality);
  std::unique_ptr<TriMesh> poisson;
  bool cancelled = false;
  if (!depth.extraPoint) {
    poisson.reset(CloseMeshUnlessCancelled(closeMesh, pointCloud, depth.depth, &cancelled));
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
    poisson.reset(CloseMeshUnlessCancelled(closeMesh, &composite, depth.depth, &cancelled));
  }
  lap(&times->poisson, "Poisson");
  if (cancelled || StepCancelRequested()) return kStepCancelled;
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

  // Tiny bubbles of a noisy cloud meet the surface at edges in three or more triangles; their
  // vertices would count as border vertices and the cut would open holes around them.
  ManifoldRepair repair;
  const bool repaired = MakeEdgeManifold(poisson.get(), &repair);
  lap(&times->manifold, "manifold repair");
  if (repaired) {
    RIR_LOG(0) << "ReconstructMesh: manifold repair dropped " << repair.droppedTriangles
               << " triangles, split " << repair.splitVertices << " vertices, dropped "
               << repair.droppedParts << " parts of " << repair.droppedPartTriangles
               << " triangles";
    if (poisson->GetVertexCount() < 3 || poisson->GetTriangleCount() < 1) {
      RIR_LOG(1) << "ReconstructMesh: invalid reconstructed mesh: vertexCount < 3 || faceCount < 1";
      return -3;
    }
  }

  VertexNeighbors neighbors;
  std::vector<bool> inner;
  BuildVertexNeighbors(poisson.get(), &neighbors, &inner);
  bool changed = std::find(inner.begin(), inner.end(), false) != inner.end();
  lap(&times->adjacency, "adjacency");
  if (StepCancelRequested()) return kStepCancelled;
  if (maxHoleAreaRatio < 1 || !fillHoles) {
    const int res = MarkFarVertices(pointCloud, poisson.get(), neighbors, fillHoles,
                                    maxHoleAreaRatio, &inner, &changed);
    if (res != 0) return res;
  }
  lap(&times->farMarking, "far marking");
  if (StepCancelRequested()) return kStepCancelled;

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
  lap(&times->trimming, "harmonic trimming");
  if (StepCancelRequested()) return kStepCancelled;
  if (trimmed == 1)
    return FinishUncut(pointCloud, recontructedMesh, pointFields, vertexField, t0, times);
  if (trimmed != 0) return -3;
  progress->SetLocalProgress(0.98);
  const int res = ComputeVertexFields(pointCloud, recontructedMesh, pointFields, vertexField);
  lap(&times->fields, "vertex fields");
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
