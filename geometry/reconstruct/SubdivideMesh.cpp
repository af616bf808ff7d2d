#include "geometry/reconstruct/SubdivideMesh.h"

#include <array>
#include <map>
#include <vector>

#include "geometry/foundation/ApiProgress.h"
#include "geometry/foundation/LogSystem.h"
#include "geometry/foundation/TriMesh.h"
#include "geometry/reconstruct/Triangulation.h"

namespace RIR {

namespace {

// The reference triangle of the face runs. Its height is 0.865, a little under sqrt(3) / 2:
// the triangulation only needs a fixed, well-shaped frame.
const Vector2 kCorner0(0.0, 0.0);
const Vector2 kCorner1(1.0, 0.0);
const Vector2 kCorner2(0.5, 0.865);

// Retriangulates face f through the points [begin, end) of one run; false (face untouched)
// when the triangulation fails or leaves a point out.
bool TessellateFace(ITriMesh* mesh, const std::vector<PointOnTriangle>& points, size_t begin,
                    size_t end) {
  std::vector<Vector2> plane = {kCorner0, kCorner1, kCorner2};
  for (size_t k = begin; k < end; ++k) {
    const Vector3& w = points[k].mWeights;
    plane.push_back(kCorner0 * w.x + kCorner1 * w.y + kCorner2 * w.z);
  }
  std::vector<std::array<int, 3>> triangles;
  std::vector<int> leftOut;
  if (Triangulation::ConstrainedDelaunay2D(plane, {}, {{0, 1, 2}}, triangles, leftOut) != 0 ||
      !leftOut.empty() || triangles.empty()) {
    return false;
  }
  const int f = points[begin].mFaceId;
  int corner[3];
  mesh->GetTriangleVertexIds(f, corner);
  const Vector3 pa = mesh->GetVertexCoord(corner[0]);
  const Vector3 pb = mesh->GetVertexCoord(corner[1]);
  const Vector3 pc = mesh->GetVertexCoord(corner[2]);
  std::vector<int> ids = {corner[0], corner[1], corner[2]};
  for (size_t k = begin; k < end; ++k) {
    const Vector3& w = points[k].mWeights;
    ids.push_back(mesh->InsertVertex(pa * w.x + pb * w.y + pc * w.z));
  }
  mesh->SetTriangleVertexIds(f, ids[triangles[0][0]], ids[triangles[0][1]], ids[triangles[0][2]]);
  for (size_t t = 1; t < triangles.size(); ++t) {
    mesh->InsertTriangle(ids[triangles[t][0]], ids[triangles[t][1]], ids[triangles[t][2]]);
  }
  return true;
}

// Per vertex at entry (the from vertex): to vertex -> new vertices on that edge, from `from`.
using EdgePoints = std::vector<std::map<int, std::vector<int>>>;

struct Split {
  int x, y, z;  // the directed edge x -> y of the triangle, z its opposite corner
  const std::vector<int>* points;
  bool reversed;  // the points are stored from y towards x
};

// The first split edge of triangle (a, b, c), looked up from corner a, then b, then c.
bool FindSplit(const EdgePoints& edges, int V, const int* t, Split& split) {
  for (int k = 0; k < 3; ++k) {
    const int a = t[k], b = t[(k + 1) % 3], c = t[(k + 2) % 3];
    if (a >= V) continue;
    for (const auto& [to, points] : edges[a]) {
      if (to == a) continue;  // a point list on no edge of any triangle
      if (to == b) {
        split = {a, b, c, &points, false};
        return true;
      }
      if (to == c) {
        split = {c, a, b, &points, true};
        return true;
      }
    }
  }
  return false;
}

void SplitEdges(ITriMesh* mesh, const std::vector<PointOnEdge>& points, int V) {
  EdgePoints edges(V);
  for (const PointOnEdge& p : points) {
    const Vector3 at = mesh->GetVertexCoord(p.mVertexIdStart) * p.mWeight +
                       mesh->GetVertexCoord(p.mVertexIdEnd) * (1.0 - p.mWeight);
    edges[p.mVertexIdStart][p.mVertexIdEnd].push_back(mesh->InsertVertex(at));
  }
  int t = 0, corners[3];
  Split split;
  // The count is read again on every step: appended fan triangles are visited too. A split
  // takes one edge of the mesh at entry out of triangle t and gives its fan none of it, so a
  // sound mesh sees at most three splits per triangle; the cap only stops triangles that
  // repeat a corner from splitting the same points again and again.
  const long maxSplits = 3L * mesh->GetTriangleCount() + 3;
  long splits = 0;
  while (t < mesh->GetTriangleCount()) {
    mesh->GetTriangleVertexIds(t, corners);
    if (splits >= maxSplits || !FindSplit(edges, V, corners, split)) {
      ++t;
      continue;
    }
    ++splits;
    const std::vector<int>& q = *split.points;
    const int s = static_cast<int>(q.size());
    auto at = [&](int i) { return split.reversed ? q[s - 1 - i] : q[i]; };
    mesh->SetTriangleVertexIds(t, split.z, split.x, at(0));
    for (int i = 0; i + 1 < s; ++i) mesh->InsertTriangle(split.z, at(i), at(i + 1));
    mesh->InsertTriangle(split.z, at(s - 1), split.y);
  }
}

}  // namespace

int SubdivideMesh::MutualTessellation(ITriMesh* triMesh,
                                      const std::vector<PointOnTriangle>* pointsOnFace,
                                      const std::vector<PointOnEdge>* pointsOnEdge,
                                      std::vector<bool>* insertedFlags) {
  ApiProgress::Get()->SetLocalProgress(0);
  if (triMesh == nullptr) return -2;
  if (pointsOnFace == nullptr && pointsOnEdge == nullptr) {
    RIR_LOG(1) << "MutualTessellation: pointsOnFace == NULL && pointsOnEdge == NULL";
    return 0;
  }
  const size_t faceCount = pointsOnFace ? pointsOnFace->size() : 0;
  const size_t edgeCount = pointsOnEdge ? pointsOnEdge->size() : 0;
  if (insertedFlags != nullptr) insertedFlags->assign(faceCount + edgeCount, true);
  const int V = triMesh->GetVertexCount();
  const int F = triMesh->GetTriangleCount();
  if (V < 3 || F < 1) {
    RIR_LOG(1) << "MutualTessellation: invalid input: originVertexCount < 3 || "
                  "triMesh->GetTriangleCount() < 1";
    return -2;
  }
  // Ids outside the mesh would write out of bounds; checked before anything changes.
  for (size_t k = 0; k < faceCount; ++k) {
    const int f = (*pointsOnFace)[k].mFaceId;
    if (f < 0 || f >= F) {
      RIR_LOG(1) << "MutualTessellation: invalid face id " << f;
      return -2;
    }
  }
  for (size_t k = 0; k < edgeCount; ++k) {
    const PointOnEdge& p = (*pointsOnEdge)[k];
    if (p.mVertexIdStart < 0 || p.mVertexIdStart >= V || p.mVertexIdEnd < 0 ||
        p.mVertexIdEnd >= V) {
      RIR_LOG(1) << "MutualTessellation: invalid edge " << p.mVertexIdStart << " "
                 << p.mVertexIdEnd;
      return -2;
    }
  }
  for (size_t begin = 0; begin < faceCount;) {
    size_t end = begin + 1;
    while (end < faceCount && (*pointsOnFace)[end].mFaceId == (*pointsOnFace)[begin].mFaceId) {
      ++end;
    }
    if (!TessellateFace(triMesh, *pointsOnFace, begin, end) && insertedFlags != nullptr) {
      for (size_t k = begin; k < end; ++k) (*insertedFlags)[k] = false;
    }
    begin = end;
  }
  if (edgeCount > 0) SplitEdges(triMesh, *pointsOnEdge, V);
  return 0;
}

}  // namespace RIR
