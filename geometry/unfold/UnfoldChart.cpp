// Unfolding one chart: flatten it, check the layout for flipped triangles and a crossing
// rim, and accept it or divide it for another pass.

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <vector>

#include "geometry/foundation/ApiProgress.h"
#include "geometry/foundation/Constants.h"
#include "geometry/foundation/HalfMesh.h"
#include "geometry/foundation/LogSystem.h"
#include "geometry/foundation/MeshTopology.h"
#include "geometry/foundation/MeshUtil.h"
#include "geometry/foundation/ThreadPool.h"
#include "geometry/foundation/TriMesh.h"
#include "geometry/unfold/UVLayout.h"
#include "geometry/unfold/detail/HalfEdgeTables.h"
#include "geometry/unfold/detail/UnfoldInternal.h"

namespace RIR {
namespace detail {

namespace {

// From this pass on every face still left becomes a piece of its own.
constexpr int kFacePerPiecePass = 33;

// Appends a chart and its layout as one step under the stage's mutex; returns its index.
int AppendChart(std::mutex* mutex, std::vector<ITriMesh*>& singleRegionList,
                std::vector<std::vector<double>>& texCoordList, ITriMesh* mesh,
                std::vector<double>& uv) {
  // When a mutex is given, the index, both pushes and the move all happen under one lock, so a
  // chart and its layout share an index even when several threads append.
  auto append = [&]() {
    int index = static_cast<int>(singleRegionList.size());
    singleRegionList.push_back(mesh);
    // A missing layout is replaced by zeros, 2 per vertex of mesh, keeping texCoordList the same
    // length as singleRegionList.
    if (uv.empty()) {
      RIR_LOG(0) << "Error: texCoords is empty";
      uv.assign(2 * static_cast<size_t>(mesh->GetVertexCount()), 0.0);
    }
    // uv is moved from, so the caller's vector is left valid but unspecified.
    texCoordList.push_back(std::move(uv));
    return index;
  };
  if (mutex == nullptr) return append();
  ScopedLock lock(*mutex);
  return append();
}

// The z component of the 2D cross product; it is positive when b turns counterclockwise from a.
double Cross(const Vector2& a, const Vector2& b) { return a.x * b.y - a.y * b.x; }

// True when two non-adjacent edges of one boundary loop cross or touch in the layout.
bool LoopCrossesItself(const std::vector<int>& loop, const std::vector<double>& uv) {
  const int n = static_cast<int>(loop.size());
  std::vector<Vector2> p(n), e(n);
  for (int i = 0; i < n; ++i) p[i] = Vector2(uv.at(2 * loop[i]), uv.at(2 * loop[i] + 1));
  for (int i = 0; i < n; ++i) e[i] = p[i] - p[(i + 1) % n];
  // Pairs with k >= i + 2 skip neighbours along the loop, and the pair (0, n - 1) is skipped
  // because the loop closes there; loops of fewer than 4 points have no pair to test.
  for (int i = 0; i + 2 < n; ++i) {
    for (int k = i + 2; k < n; ++k) {
      if (i == 0 && k == n - 1) continue;
      double c = Cross(e[i], e[k]);
      // Parallel or nearly parallel edges, with |c| below REAL_TOL, are not tested.
      if (std::fabs(c) < REAL_TOL) continue;
      // Edge i is p[i + 1] + s * e[i] for s in [0, 1], since e[i] = p[i] - p[i + 1], and edge k
      // likewise from p[k + 1]. Equating them and crossing both sides with e[k] and with e[i]
      // gives s and t below. Both lying in [0, 1], endpoints included, means the edges cross or
      // touch.
      Vector2 w = p[(k + 1) % n] - p[(i + 1) % n];
      double t = Cross(w, e[i]) / c;
      double s = Cross(w, e[k]) / c;
      if (t >= 0.0 && t <= 1.0 && s >= 0.0 && s <= 1.0) return true;
    }
  }
  return false;
}

// The faces across the three half-edges of face f, in the face's half-edge order.
template <class Visit>
void ForEachFaceAcross(const HalfMesh& mesh, int f, Visit visit) {
  // A half-edge without a pair, or whose pair has no face, lies on the boundary and visits
  // nothing, so a face gets at most three calls.
  const Edge3D* h = mesh.GetFace(f)->GetEdge();
  for (int c = 0; c < 3; ++c, h = h->GetNext()) {
    const Edge3D* p = h->GetPair();
    if (p != nullptr && p->GetFace() != nullptr) visit(p->GetFace()->GetId());
  }
}

// Two fronts grown by levels in turn from two far-apart faces.
void LabelHalves(const HalfMesh& mesh, std::vector<int>& labels) {
  // Expects labels sized to the face count, with -1 on every face not yet labelled. t is the
  // vertex farthest in 3D from vertex 0, and s the vertex farthest from t.
  const int vertexCount = mesh.GetVertexCount();
  auto farthestFrom = [&](int from, int skip) {
    int best = 0;
    double bestDistance = -1.0;
    const Vector3& p = mesh.GetVertex(from)->GetCoord();
    for (int v = 0; v < vertexCount; ++v) {
      if (v == skip) continue;
      double d = mesh.GetVertex(v)->GetCoord().DistanceSquared(p);
      if (d > bestDistance) {
        bestDistance = d;
        best = v;
      }
    }
    return best;
  };
  int t = vertexCount > 0 ? farthestFrom(0, -1) : 0;
  int s = vertexCount > 0 ? farthestFrom(t, t) : 0;

  // seedA is a face at t, taken from the pair of t's half-edge or from the half-edge itself, else
  // face 0; seedB is the first unlabelled face around s.
  int seedA = 0;
  const Edge3D* te = mesh.GetVertex(t)->GetEdge();
  if (te != nullptr && te->GetPair() != nullptr && te->GetPair()->GetFace() != nullptr) {
    seedA = te->GetPair()->GetFace()->GetId();
  } else if (te != nullptr && te->GetFace() != nullptr) {
    seedA = te->GetFace()->GetId();
  }
  labels[seedA] = 0;
  int seedB = -1;
  ForEachOutgoing(mesh.GetVertex(s), [&](const Edge3D* e) {
    if (seedB >= 0 || e->GetFace() == nullptr) return;
    int f = e->GetFace()->GetId();
    if (labels[f] == -1) {
      labels[f] = 1;
      seedB = f;
    }
  });
  if (seedB < 0) seedB = 0;

  // Side 0 and then side 1 each grow one ring of neighbours per round. Each reachable face
  // therefore takes the side whose front reaches it in fewer edge steps, with side 0 winning ties
  // within a round. Faces not edge-connected to a seed stay -1.
  std::vector<int> fronts[2] = {{seedA}, {seedB}};
  std::vector<int> nextLevel;
  while (!fronts[0].empty() || !fronts[1].empty()) {
    for (int side = 0; side < 2; ++side) {
      nextLevel.clear();
      for (int f : fronts[side]) {
        ForEachFaceAcross(mesh, f, [&](int g) {
          if (labels[g] != -1) return;
          labels[g] = side;
          nextLevel.push_back(g);
        });
      }
      fronts[side].swap(nextLevel);
    }
  }
}

// Gives fresh labels around vertices that one side passes more than once, until none does.
void RelabelPinchedSides(const HalfMesh& mesh, std::vector<int>& labels, int& nextFresh) {
  // Around each vertex the faces are walked in outgoing half-edge order, and each change of label
  // is counted for side 0 and for side 1 whenever either face carries it. More than two changes
  // for a side means that side meets the vertex in separate fans. For example, labels 0, 1, 0, 1
  // around an interior vertex give three counted changes per side and mark it pinched, while 0, 0,
  // 1, 1 give one.
  std::vector<int> pinched;
  for (;;) {
    pinched.clear();
    for (int v = 0; v < mesh.GetVertexCount(); ++v) {
      const Vertex3D* vertex = mesh.GetVertex(v);
      if (vertex->GetEdge() == nullptr) continue;
      // If the walk starts on a boundary half-edge, previous starts at nextFresh, a label no face
      // has yet, so the first face counts as a change across the gap.
      int previous = vertex->GetEdge()->GetFace() != nullptr ? -1 : nextFresh;
      int count0 = 0, count1 = 0;
      ForEachOutgoing(vertex, [&](const Edge3D* e) {
        if (e->GetFace() == nullptr) return;
        int label = labels[e->GetFace()->GetId()];
        if (previous != -1 && previous != label) {
          if (previous == 0 || label == 0) ++count0;
          if (previous == 1 || label == 1) ++count1;
        }
        previous = label;
      });
      if (count0 > 2 || count1 > 2) pinched.push_back(v);
    }
    if (pinched.empty()) return;
    // Every face with label 0, 1 or -1 around a pinched vertex gets a label of its own. Fresh
    // labels are never counted, and the scan repeats until no vertex is pinched.
    for (int v : pinched) {
      ForEachOutgoing(mesh.GetVertex(v), [&](const Edge3D* e) {
        if (e->GetFace() == nullptr) return;
        int& label = labels[e->GetFace()->GetId()];
        if (label <= 1) label = nextFresh++;
      });
    }
  }
}

}  // namespace

// Copies the faces in faceIndex into a new TriMesh owned by the caller. chartVertices gets the
// part vertex ids used, sorted and without duplicates. regionVertexIds, indexed by part vertex id,
// receives each one's chart id, and chart triangle l is faceIndex[l], recorded as its
// regionFaceId. DivideRegion later reads chartVertices by chart vertex id.
TriMesh* BuildChartMesh(const ITriMesh* partMesh, const std::vector<int>& faceIndex,
                        std::vector<int>& regionVertexIds, std::vector<FaceMapInfo>& faceMapInfo,
                        std::vector<int>* chartVertices) {
  const int faceCount = static_cast<int>(faceIndex.size());
  std::vector<int>& vertices = *chartVertices;
  vertices.clear();
  vertices.reserve(3 * static_cast<size_t>(faceCount));
  for (int f : faceIndex) {
    int ids[3];
    partMesh->GetTriangleVertexIds(f, ids);
    vertices.insert(vertices.end(), ids, ids + 3);
  }
  std::sort(vertices.begin(), vertices.end());
  vertices.erase(std::unique(vertices.begin(), vertices.end()), vertices.end());
  TriMesh* chart = new TriMesh();
  for (int v : vertices) regionVertexIds.at(v) = chart->InsertVertex(partMesh->GetVertexCoord(v));
  for (int l = 0; l < faceCount; ++l) {
    int ids[3];
    partMesh->GetTriangleVertexIds(faceIndex[l], ids);
    chart->InsertTriangle(regionVertexIds.at(ids[0]), regionVertexIds.at(ids[1]),
                          regionVertexIds.at(ids[2]));
    faceMapInfo.at(faceIndex[l]).regionFaceId = l;
  }
  return chart;
}

// A layout fails on any triangle with negative signed area in uv (turned clockwise; zero area
// passes), on a failed boundary search, or on a boundary loop that crosses or touches itself. Each
// loop is checked against itself only, not against the other loops.
bool IsChartLayoutGood(const ITriMesh* chart, const std::vector<double>& uv) {
  for (int l = 0; l < chart->GetTriangleCount(); ++l) {
    int ids[3];
    chart->GetTriangleVertexIds(l, ids);
    Vector2 a(uv.at(2 * ids[0]), uv.at(2 * ids[0] + 1));
    Vector2 dir1 = Vector2(uv.at(2 * ids[1]), uv.at(2 * ids[1] + 1)) - a;
    Vector2 dir2 = Vector2(uv.at(2 * ids[2]), uv.at(2 * ids[2] + 1)) - a;
    if (dir1.CrossProduct(dir2) < 0) {
      RIR_LOG(0) << "dir1.CrossProduct(dir2) < 0 ";
      return false;
    }
  }
  std::vector<std::vector<int>> loops;
  int res = ComputeMeshTopology::FindTriMeshHoles(chart, nullptr, nullptr, &loops);
  if (res != 0) {
    RIR_LOG(0) << "FindTriMeshHoles failed " << res;
    return false;
  }
  for (const std::vector<int>& loop : loops) {
    if (LoopCrossesItself(loop, uv)) {
      RIR_LOG(0) << "    overlap triangle detected... ";
      return false;
    }
  }
  return true;
}

int TryUnfoldSingleRegion(const ITriMesh* partMesh, const std::vector<int>& faceIndex,
                          std::vector<int>& regionVertexIds,
                          std::vector<ITriMesh*>& singleRegionList,
                          std::vector<std::vector<double>>& texCoordList,
                          std::vector<FaceMapInfo>& faceMapInfo, int stackDepth, std::mutex* mutex,
                          bool forceHalfSplit, bool forceHalfSplit2,
                          std::vector<std::vector<int>>& backRegions) {
  const int faceCount = static_cast<int>(faceIndex.size());
  RIR_LOG(0) << "TryUnfoldSingleRegion: faceIndex size=" << faceCount
             << " stackDepth=" << stackDepth << " start...";
  std::vector<int> chartVertices;
  std::unique_ptr<TriMesh> chart(
      BuildChartMesh(partMesh, faceIndex, regionVertexIds, faceMapInfo, &chartVertices));

  // Either flag forces a split into halves, as do even depths from 2 on; at other depths the
  // overlap-based division is tried first, unless the flattening fails.
  bool needSplit = forceHalfSplit || forceHalfSplit2 || (stackDepth >= 2 && stackDepth % 2 == 0);
  ApiProgress* progress = ApiProgress::Get();
  std::vector<double> uv;
  // The flattening, with 10 iterations, takes 40% of this call's progress share.
  progress->PushProgressStack(0.4);
  int res = IsometricMapInternal(chart.get(), &uv, 10, false);
  progress->PopProgressStack();
  bool good = false;
  if (res != 0) {
    RIR_LOG(1) << "IsometricMapInternal failed " << res;
    needSplit = true;
  } else {
    good = IsChartLayoutGood(chart.get(), uv);
  }

  // A single face is accepted even when its layout failed or folded, and AppendChart then fills an
  // empty layout with zeros; ownership of the chart passes to singleRegionList.
  if (faceCount < 2 || good) {
    int r = AppendChart(mutex, singleRegionList, texCoordList, chart.release(), uv);
    for (int f : faceIndex) faceMapInfo.at(f).regionId = r;
    RIR_LOG(0) << "TryUnfoldSingleRegion: faceIndex size=" << faceCount
               << " stackDepth=" << stackDepth << " success 0...";
    return 0;
  }
  RIR_LOG(0) << "TryUnfoldSingleRegion: faceIndex size=" << faceCount
             << " stackDepth=" << stackDepth << " needSplit=" << needSplit;
  // The half-edge mesh is built before the chart is freed; DivideRegion indexes faceIndex, labels,
  // chartVertices and uv by its face and vertex ids.
  std::unique_ptr<HalfMesh> mesh(CreateHalfMeshFromITriMesh(chart.get()));
  chart.reset();
  if (!mesh) {
    RIR_LOG(0) << "TryUnfoldSingleRegion: halfMesh create failed";
    // On -3 no face of this region has a chart, and nothing is pushed to backRegions.
    return -3;
  }
  DivideRegion(partMesh, faceIndex, chartVertices, *mesh, uv, needSplit, stackDepth,
               regionVertexIds, singleRegionList, texCoordList, faceMapInfo, mutex, backRegions);
  RIR_LOG(0) << "TryUnfoldSingleRegion: faceIndex size=" << faceCount
             << " stackDepth=" << stackDepth << " success 1...";
  return 0;
}

void DivideRegion(const ITriMesh* partMesh, const std::vector<int>& faceIndex,
                  const std::vector<int>& chartVertices, const HalfMesh& chartHalfMesh,
                  const std::vector<double>& uv, bool needSplit, int stackDepth,
                  std::vector<int>& regionVertexIds, std::vector<ITriMesh*>& singleRegionList,
                  std::vector<std::vector<double>>& texCoordList,
                  std::vector<FaceMapInfo>& faceMapInfo, std::mutex* mutex,
                  std::vector<std::vector<int>>& backRegions) {
  const HalfMesh* mesh = &chartHalfMesh;
  const int faceCount = static_cast<int>(faceIndex.size());
  // Label 0 means accept now; 1 means the other half or the overlapping faces; 2 and up, drawn
  // from nextFresh, are pieces of their own; -1 means unset.
  std::vector<int> labels(faceCount, -1);
  int nextFresh = 2;
  // From pass kFacePerPiecePass on, the labels l + 1 are all distinct and never 0, so every face
  // goes back as a region of its own.
  if (stackDepth >= kFacePerPiecePass) {
    for (int l = 0; l < faceCount; ++l) labels[l] = l + 1;
    nextFresh = faceCount + 1;
  } else {
    if (needSplit) {
      LabelHalves(*mesh, labels);
    } else {
      // Points and corners are indexed by half-mesh ids, matching uv. Overlapping faces get label
      // 1; an id listed twice just sets it again.
      std::vector<Vector2> points(mesh->GetVertexCount());
      for (int v = 0; v < mesh->GetVertexCount(); ++v)
        points[v] = Vector2(uv[2 * v], uv[2 * v + 1]);
      std::vector<int> corners(3 * static_cast<size_t>(faceCount));
      for (int l = 0; l < faceCount; ++l) mesh->GetTriangleVertexIds(l, &corners[3 * l]);
      std::fill(labels.begin(), labels.end(), 0);
      std::vector<int> overlapFaces;
      IsTriMesh2DOverlapped(points, corners, false, &overlapFaces, nullptr);
      for (int f : overlapFaces) labels.at(f) = 1;
    }
    RelabelPinchedSides(*mesh, labels, nextFresh);
  }
  // Faces no front reached get fresh labels one by one.
  for (int& label : labels)
    if (label == -1) label = nextFresh++;

  // Edge-connected groups of one label, grown by levels from the first face not taken.
  std::vector<char> taken(faceCount, 0);
  std::vector<int> group, level, nextLevel;
  for (int f = 0; f < faceCount; ++f) {
    if (taken[f]) continue;
    const int label = labels[f];
    group.assign(1, f);
    level.assign(1, f);
    taken[f] = 1;
    while (!level.empty()) {
      nextLevel.clear();
      for (int g : level) {
        ForEachFaceAcross(*mesh, g, [&](int h) {
          if (taken[h] || labels[h] != label) return;
          taken[h] = 1;
          group.push_back(h);
          nextLevel.push_back(h);
        });
      }
      level.swap(nextLevel);
    }
    // partFaces lists the group's faces as part face ids in the order grown; it becomes either the
    // region pushed back or the face order of the accepted chart.
    std::vector<int> partFaces(group.size());
    for (size_t i = 0; i < group.size(); ++i) partFaces[i] = faceIndex[group[i]];
    // With needSplit every group, including label 0, goes back for another pass.
    if (needSplit || label != 0) {
      backRegions.push_back(std::move(partFaces));
      continue;
    }
    // The faces that overlap nothing are accepted now with the layout they have.
    std::vector<int> groupVertices;
    // The accepted group is copied as in BuildChartMesh, but its uv values come from the chart
    // layout through regionVertexIds, which is now rewritten to the group's own ids.
    for (int g : group) {
      int ids[3];
      mesh->GetTriangleVertexIds(g, ids);
      for (int c = 0; c < 3; ++c) groupVertices.push_back(chartVertices[ids[c]]);
    }
    std::sort(groupVertices.begin(), groupVertices.end());
    groupVertices.erase(std::unique(groupVertices.begin(), groupVertices.end()),
                        groupVertices.end());
    TriMesh* groupMesh = new TriMesh();
    for (int v : groupVertices)
      regionVertexIds.at(v) = groupMesh->InsertVertex(partMesh->GetVertexCoord(v));
    // A vertex shared by several faces gets the same uv values written once per face.
    std::vector<double> groupUv(2 * groupVertices.size(), 0.0);
    for (size_t i = 0; i < group.size(); ++i) {
      int ids[3];
      mesh->GetTriangleVertexIds(group[i], ids);
      int local[3];
      for (int c = 0; c < 3; ++c) {
        local[c] = regionVertexIds.at(chartVertices[ids[c]]);
        groupUv[2 * local[c]] = uv[2 * ids[c]];
        groupUv[2 * local[c] + 1] = uv[2 * ids[c] + 1];
      }
      groupMesh->InsertTriangle(local[0], local[1], local[2]);
      // regionFaceId is i because triangles are inserted in group order.
      faceMapInfo.at(partFaces[i]).regionFaceId = static_cast<int>(i);
    }
    int r = AppendChart(mutex, singleRegionList, texCoordList, groupMesh, groupUv);
    for (int pf : partFaces) faceMapInfo.at(pf).regionId = r;
  }
  RIR_LOG(0) << "TryUnfoldSingleRegion: iteration start 2...";
}

}  // namespace detail
}  // namespace RIR
