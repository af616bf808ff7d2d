/*
 * Converts between indexed triangle meshes, quad meshes and half-edge meshes, copies meshes,
 * deletes vertices, and computes bounding boxes, normals and areas. The half-edge builders insert
 * vertices in ascending source order before any face, so faces can find their corners by id.
 * ConvertHalfMeshToITriMesh goes the other way and splits each face into a fan of triangles.
 * DeleteTriMeshVertices runs CompactBySwapping twice, first on triangles and then on vertices, and
 * then rewrites the surviving triangles through the vertex renumbering. Functions that return int
 * give 0 on success and -2 on a null or invalid input.
 */
#include "geometry/foundation/MeshUtil.h"

#include <functional>
#include <memory>

#include "geometry/foundation/HalfMesh.h"
#include "geometry/foundation/LogSystem.h"
#include "geometry/foundation/QuadMesh.h"
#include "geometry/foundation/TriMesh.h"

namespace RIR {

namespace {

// Moves every kept element below every deleted one: each hole, from the lowest up, receives
// the highest kept element left. swap(k, j) exchanges two elements; returns the kept count.
int CompactBySwapping(std::vector<char>& deleted, const std::function<void(int, int)>& swap) {
  // j starts at the highest kept element, skipping the deleted ones already at the end.
  int j = static_cast<int>(deleted.size()) - 1;
  while (j >= 0 && deleted[j]) --j;
  // The loop stops once k meets j: everything below k is kept and everything above j is deleted.
  // Example: deleted = [1,0,1,0,0] gives swap(0,4), then swap(2,3), leaving [0,0,0,1,1] and a kept
  // count of 3.
  for (int k = 0; k < j; ++k) {
    if (!deleted[k]) continue;
    swap(k, j);
    // The flags travel with the swapped elements, so later steps see the new positions.
    deleted[k] = 0;
    deleted[j] = 1;
    while (j > k && deleted[j]) --j;
  }
  // The kept count is taken from the final flags, one per kept entry.
  int kept = 0;
  for (char d : deleted) kept += d ? 0 : 1;
  return kept;
}

}  // namespace

HalfMesh* CreateHalfMeshFromITriMesh(const ITriMesh* triMesh) {
  if (triMesh == nullptr) {
    RIR_LOG(1) << "CreateHalfMeshFromITriMesh: input triMesh is null";
    return nullptr;
  }
  const int vertexCount = triMesh->GetVertexCount();
  const int triangleCount = triMesh->GetTriangleCount();
  // Held until complete: a triangle id outside the vertices throws halfway.
  std::unique_ptr<HalfMesh> halfMesh(new HalfMesh());
  halfMesh->ReserveVertex(vertexCount);
  // Vertex i of the half-edge mesh is source vertex i, so GetVertex(ids[k]) resolves the triangle
  // corners directly.
  for (int i = 0; i < vertexCount; ++i) halfMesh->InsertVertex(triMesh->GetVertexCoord(i));
  halfMesh->ReserveFace(triangleCount);
  halfMesh->ReserveEdge(2 * (vertexCount + triangleCount));
  std::vector<Vertex3D*> corners(3);
  int ids[3];
  for (int t = 0; t < triangleCount; ++t) {
    triMesh->GetTriangleVertexIds(t, ids);
    for (int k = 0; k < 3; ++k) corners[k] = halfMesh->GetVertex(ids[k]);
    halfMesh->InsertFace(corners);  // a refused face is left out
  }
  halfMesh->SetBoundaryVertexEdge(nullptr);
  return halfMesh.release();
}

HalfMesh* CreateHalfMeshFromSubTriMesh(const ITriMesh* triMesh, const std::vector<int>& faceIds,
                                       std::vector<int>* vertexMap) {
  if (triMesh == nullptr) {
    RIR_LOG(1) << "CreateHalfMeshFromSubTriMesh: input triMesh is null";
    return nullptr;
  }
  const int vertexCount = triMesh->GetVertexCount();
  // Marks every vertex used by a listed face. at() throws on an id outside the vertex range.
  std::vector<char> used(vertexCount, 0);
  int ids[3];
  for (int t : faceIds) {
    triMesh->GetTriangleVertexIds(t, ids);
    for (int k = 0; k < 3; ++k) used.at(ids[k]) = 1;
  }
  std::vector<int> map(vertexCount, -1);
  HalfMesh* halfMesh = new HalfMesh();
  int newCount = 0;
  // New ids follow ascending source order. Example: used vertices 2, 5 and 7 map to 0, 1 and 2,
  // and every other vertex maps to -1.
  for (int v = 0; v < vertexCount; ++v) {
    if (!used[v]) continue;
    halfMesh->InsertVertex(triMesh->GetVertexCoord(v));
    map[v] = newCount++;
  }
  const int listed = static_cast<int>(faceIds.size());
  halfMesh->ReserveFace(listed);
  halfMesh->ReserveEdge(2 * (newCount + listed));
  std::vector<Vertex3D*> corners(3);
  for (int t : faceIds) {
    triMesh->GetTriangleVertexIds(t, ids);
    // Every corner of a listed face was marked above, so map never yields -1 here.
    for (int k = 0; k < 3; ++k) corners[k] = halfMesh->GetVertex(map[ids[k]]);
    halfMesh->InsertFace(corners);
  }
  halfMesh->SetBoundaryVertexEdge(nullptr);
  // swap hands the map over without copying it.
  if (vertexMap != nullptr) vertexMap->swap(map);
  return halfMesh;
}

int ConvertTriMeshToITriMesh(const TriMesh* inputMesh, ITriMesh* convertedMesh) {
  if (inputMesh == nullptr) {
    RIR_LOG(1) << "ConvertTriMeshToITriMesh: input inputMesh is null";
    return -2;
  }
  if (convertedMesh == nullptr) {
    RIR_LOG(1) << "ConvertTriMeshToITriMesh: convertedMesh is null";
    return -2;
  }
  // The TriMesh is copied through its ITriMesh view, so only coordinates, vertex normals,
  // triangles and triangle normals carry over.
  return CopyTriMesh(static_cast<const ITriMesh*>(inputMesh), convertedMesh);
}

int ConvertHalfMeshToITriMesh(const HalfMesh* halfMesh, ITriMesh* triMesh) {
  if (halfMesh == nullptr) {
    RIR_LOG(1) << "ConvertHalfMeshToITriMesh: input halfMesh is null";
    return -2;
  }
  if (triMesh == nullptr) {
    RIR_LOG(1) << "ConvertHalfMeshToITriMesh: input triMesh is null";
    return -2;
  }
  // The output is cleared first, so it holds only this mesh's vertices and triangles.
  triMesh->Clear();
  const int vertexCount = halfMesh->GetVertexCount();
  for (int v = 0; v < vertexCount; ++v) triMesh->InsertVertex(halfMesh->GetVertex(v)->GetCoord());
  const int faceCount = halfMesh->GetFaceCount();
  const int edgeCount = halfMesh->GetEdgeCount();
  for (int f = 0; f < faceCount; ++f) {
    // Each face becomes a fan around its first vertex. The loop starts two half-edges on and stops
    // back at start, so an n-sided face yields n-2 triangles: 1 for a triangle, 2 for a quad.
    const Edge3D* start = halfMesh->GetFace(f)->GetEdge();
    const int first = start->GetVertex()->GetId();
    // Two faces on one directed half-edge (non-manifold or inconsistently oriented input)
    // break a face cycle so that it never comes back: no cycle is longer than the half-edges.
    int steps = 0;
    for (const Edge3D* h = start->GetNext()->GetNext(); h != start; h = h->GetNext()) {
      // A null next also aborts. Triangles already inserted stay in triMesh when -2 is returned.
      if (h == nullptr || ++steps > edgeCount) {
        RIR_LOG(1) << "ConvertHalfMeshToITriMesh: face cycle does not close, fid=" << f;
        return -2;
      }
      triMesh->InsertTriangle(first, h->GetPair()->GetVertex()->GetId(),
                              h->GetVertex()->GetId());
    }
  }
  return 0;
}

// Returns a new mesh the caller owns, or null for a null input. Each optional attribute is copied
// only when the source has it.
TriMesh* CopyTriMesh(const TriMesh* triMesh) {
  if (triMesh == nullptr) return nullptr;
  TriMesh* copy = new TriMesh();
  const int vertexCount = triMesh->GetVertexCount();
  const int triangleCount = triMesh->GetTriangleCount();
  for (int v = 0; v < vertexCount; ++v) copy->InsertVertex(triMesh->GetVertexCoord(v));
  if (triMesh->HasVertexNormal()) {
    for (int v = 0; v < vertexCount; ++v) copy->SetVertexNormal(v, triMesh->GetVertexNormal(v));
  }
  if (triMesh->HasVertexColor()) {
    copy->SetHasVertexColor(true);
    for (int v = 0; v < vertexCount; ++v) copy->SetVertexColor(v, triMesh->GetVertexColor(v));
  }
  if (triMesh->HasVertexTexCoord()) {
    copy->SetHasVertexTexCoord(true);
    for (int v = 0; v < vertexCount; ++v) {
      copy->SetVertexTexcoord(v, triMesh->GetVertexTexcoord(v));
    }
  }
  // Triangle attributes are set only after every triangle is inserted, so each index t they
  // address already exists.
  int ids[3];
  for (int t = 0; t < triangleCount; ++t) {
    triMesh->GetTriangleVertexIds(t, ids);
    copy->InsertTriangle(ids[0], ids[1], ids[2]);
  }
  if (triMesh->HasTriangleNormal()) {
    for (int t = 0; t < triangleCount; ++t) {
      copy->SetTriangleNormal(t, triMesh->GetTriangleNormal(t));
    }
  }
  if (triMesh->HasTriangleColor()) {
    copy->SetHasTriangleColor(true);
    for (int t = 0; t < triangleCount; ++t) {
      for (int k = 0; k < 3; ++k) copy->SetTriangleColor(t, k, triMesh->GetTriangleColor(t, k));
    }
  }
  if (triMesh->HasTriangleTexCoord()) {
    copy->SetHasTriangleTexCoord(true);
    for (int t = 0; t < triangleCount; ++t) {
      for (int k = 0; k < 3; ++k) {
        copy->SetTriangleTexcoord(t, k, triMesh->GetTriangleTexcoord(t, k));
      }
    }
  }
  return copy;
}

// copyMesh is cleared first. Only coordinates, vertex normals, triangles and triangle normals are
// copied, with vertex and triangle ids unchanged.
int CopyTriMesh(const ITriMesh* triMesh, ITriMesh* copyMesh) {
  if (triMesh == nullptr || copyMesh == nullptr) {
    RIR_LOG(1) << "CopyTriMesh: triMesh == NULL || copyMesh == NULL";
    return -2;
  }
  copyMesh->Clear();
  const int vertexCount = triMesh->GetVertexCount();
  const int triangleCount = triMesh->GetTriangleCount();
  for (int v = 0; v < vertexCount; ++v) copyMesh->InsertVertex(triMesh->GetVertexCoord(v));
  if (triMesh->HasVertexNormal()) {
    for (int v = 0; v < vertexCount; ++v) {
      copyMesh->SetVertexNormal(v, triMesh->GetVertexNormal(v));
    }
  }
  int ids[3];
  for (int t = 0; t < triangleCount; ++t) {
    triMesh->GetTriangleVertexIds(t, ids);
    copyMesh->InsertTriangle(ids[0], ids[1], ids[2]);
  }
  if (triMesh->HasTriangleNormal()) {
    for (int t = 0; t < triangleCount; ++t) {
      copyMesh->SetTriangleNormal(t, triMesh->GetTriangleNormal(t));
    }
  }
  return 0;
}

// The quad counterpart of the copy above: copyMesh is cleared, then coordinates, vertex normals,
// quads and quad normals are copied.
int CopyQuadMesh(const IQuadMesh* quadMesh, IQuadMesh* copyMesh) {
  if (quadMesh == nullptr || copyMesh == nullptr) {
    RIR_LOG(1) << "CopyQuadMesh: quadMesh == NULL || copyMesh == NULL";
    return -2;
  }
  copyMesh->Clear();
  const int vertexCount = quadMesh->GetVertexCount();
  const int quadCount = quadMesh->GetQuadCount();
  for (int v = 0; v < vertexCount; ++v) copyMesh->InsertVertex(quadMesh->GetVertexCoord(v));
  if (quadMesh->HasVertexNormal()) {
    for (int v = 0; v < vertexCount; ++v) {
      copyMesh->SetVertexNormal(v, quadMesh->GetVertexNormal(v));
    }
  }
  int ids[4];
  for (int q = 0; q < quadCount; ++q) {
    quadMesh->GetQuadVertexIds(q, ids);
    copyMesh->InsertQuad(ids[0], ids[1], ids[2], ids[3]);
  }
  if (quadMesh->HasQuadNormal()) {
    for (int q = 0; q < quadCount; ++q) copyMesh->SetQuadNormal(q, quadMesh->GetQuadNormal(q));
  }
  return 0;
}

int DeleteTriMeshVertices(ITriMesh* triMesh, const std::vector<int>& deleteIndex) {
  if (triMesh == nullptr) {
    RIR_LOG(1) << "DeleteTriMeshVertices: input triMesh is null";
    return -2;
  }
  // An empty list returns at once and leaves the mesh untouched.
  if (deleteIndex.empty()) return 0;
  const int vertexCount = triMesh->GetVertexCount();
  const int triangleCount = triMesh->GetTriangleCount();
  std::vector<char> vertexDeleted(vertexCount, 0);
  // A duplicated id simply sets the same flag twice. An id out of range throws from at().
  for (int v : deleteIndex) vertexDeleted.at(v) = 1;

  std::vector<char> triangleDeleted(triangleCount, 0);
  int ids[3];
  int deletedTriangles = 0;
  for (int t = 0; t < triangleCount; ++t) {
    triMesh->GetTriangleVertexIds(t, ids);
    // A triangle is removed when any one of its corners is removed.
    if (vertexDeleted.at(ids[0]) || vertexDeleted.at(ids[1]) || vertexDeleted.at(ids[2])) {
      triangleDeleted[t] = 1;
      ++deletedTriangles;
    }
  }
  int deletedVertices = 0;
  for (char d : vertexDeleted) deletedVertices += d ? 1 : 0;

  // Triangles are compacted first, while their vertex ids still use the old numbering. The deleted
  // triangles end up at the back, where PopbackTriangles drops them.
  CompactBySwapping(triangleDeleted, [triMesh](int k, int j) { triMesh->SwapTriangles(k, j); });
  triMesh->PopbackTriangles(deletedTriangles);

  std::vector<int> newIndex(vertexCount);
  for (int v = 0; v < vertexCount; ++v) newIndex[v] = v;
  // Each swap moves the kept vertex at j down to k, so old id j now maps to k, and vertices that
  // never move keep their ids. Example: with 5 vertices and vertex 1 deleted, vertex 4 moves to 1
  // and newIndex[4] = 1.
  CompactBySwapping(vertexDeleted, [triMesh, &newIndex](int k, int j) {
    triMesh->SwapVertex(k, j);
    newIndex[j] = k;
  });
  triMesh->PopbackVertices(deletedVertices);

  const int remaining = triMesh->GetTriangleCount();
  // No surviving triangle uses a deleted vertex, so every lookup here gives a kept vertex's new
  // id.
  for (int t = 0; t < remaining; ++t) {
    triMesh->GetTriangleVertexIds(t, ids);
    triMesh->SetTriangleVertexIds(t, newIndex[ids[0]], newIndex[ids[1]], newIndex[ids[2]]);
  }
  return 0;
}

int CalculateTriMeshBoundingBox(const ITriMesh* triMesh, Vector3& bboxMin, Vector3& bboxMax) {
  if (triMesh == nullptr) {
    RIR_LOG(1) << "CalculateTriMeshBoundingBox: triMesh is NULL";
    return -2;
  }
  const int vertexCount = triMesh->GetVertexCount();
  if (vertexCount < 1) {
    RIR_LOG(1) << "CalculateTriMeshBoundingBox: invalid vertexCount " << vertexCount;
    return -2;
  }
  // Both corners start at vertex 0, so min never exceeds max, and a coordinate below the min
  // cannot also be above the max. That is why else-if is enough.
  bboxMin = bboxMax = triMesh->GetVertexCoord(0);
  for (int v = 1; v < vertexCount; ++v) {
    const Vector3 p = triMesh->GetVertexCoord(v);
    for (int k = 0; k < 3; ++k) {
      if (p[k] < bboxMin[k]) {
        bboxMin[k] = p[k];
      } else if (p[k] > bboxMax[k]) {
        bboxMax[k] = p[k];
      }
    }
  }
  return 0;
}

int ComputeTriangleNormal(const ITriMesh* triMesh, std::vector<Vector3>& normals) {
  if (triMesh == nullptr) {
    RIR_LOG(1) << "ComputeTriangleNormal: triMesh == NULL";
    return -2;
  }
  const int triangleCount = triMesh->GetTriangleCount();
  normals.clear();
  normals.reserve(triangleCount);
  int ids[3];
  for (int t = 0; t < triangleCount; ++t) {
    triMesh->GetTriangleVertexIds(t, ids);
    const Vector3 p0 = triMesh->GetVertexCoord(ids[0]);
    // The normal follows the winding (p1-p0)×(p2-p0), so reversing a triangle's vertex order flips
    // its normal.
    Vector3 n = (triMesh->GetVertexCoord(ids[1]) - p0)
                    .CrossProduct(triMesh->GetVertexCoord(ids[2]) - p0);
    n.Normalise();
    normals.push_back(n);
  }
  return 0;
}

double ComputeTriMeshArea(const ITriMesh* triMesh) {
  if (triMesh == nullptr) {
    RIR_LOG(1) << "ComputeTriMeshArea input triMesh is NULL";
    return 0;
  }
  const int triangleCount = triMesh->GetTriangleCount();
  double sum = 0;
  int ids[3];
  for (int t = 0; t < triangleCount; ++t) {
    triMesh->GetTriangleVertexIds(t, ids);
    const Vector3 p0 = triMesh->GetVertexCoord(ids[0]);
    // Adds the length of each triangle's cross product, twice its area, and halves the sum once at
    // the end.
    sum += (triMesh->GetVertexCoord(ids[1]) - p0)
               .CrossProduct(triMesh->GetVertexCoord(ids[2]) - p0)
               .Length();
  }
  return sum / 2;
}

double ComputeQuadMeshArea(const IQuadMesh* quadMesh) {
  if (quadMesh == nullptr) {
    RIR_LOG(1) << "ComputeQuadMeshArea input quadMesh is NULL";
    return 0;
  }
  const int quadCount = quadMesh->GetQuadCount();
  double sum = 0;
  int ids[4];
  for (int q = 0; q < quadCount; ++q) {
    quadMesh->GetQuadVertexIds(q, ids);
    const Vector3 a = quadMesh->GetVertexCoord(ids[0]);
    // The quad is split along the diagonal from ids[0] to ids[2] into triangles (0,1,2) and
    // (0,2,3). Lengths are unsigned, so the two halves add up whatever their orientation.
    const Vector3 ca = quadMesh->GetVertexCoord(ids[2]) - a;
    sum += (quadMesh->GetVertexCoord(ids[1]) - a).CrossProduct(ca).Length();
    // A negative fourth id marks a triangle, and then only the first half counts.
    if (ids[3] >= 0) sum += ca.CrossProduct(quadMesh->GetVertexCoord(ids[3]) - a).Length();
  }
  return sum / 2;
}

int ComputeTriangleAreas(const ITriMesh* triMesh, std::vector<double>& areas) {
  if (triMesh == nullptr) {
    RIR_LOG(1) << "ComputeTriangleAreas input triMesh is NULL";
    return -2;
  }
  const int triangleCount = triMesh->GetTriangleCount();
  // The result has exactly one entry per triangle, and every entry is overwritten below.
  areas.resize(triangleCount);
  int ids[3];
  for (int t = 0; t < triangleCount; ++t) {
    triMesh->GetTriangleVertexIds(t, ids);
    areas[t] = TriangleArea(triMesh->GetVertexCoord(ids[0]), triMesh->GetVertexCoord(ids[1]),
                            triMesh->GetVertexCoord(ids[2]));
  }
  return 0;
}

double TriangleArea(const Vector3& a, const Vector3& b, const Vector3& c) {
  return (b - a).CrossProduct(c - a).Length() / 2;
}

Vector3 TriangleAreaVector(const Vector3& a, const Vector3& b, const Vector3& c) {
  // Same cross product as TriangleArea, but kept as a vector: it points along the winding's normal
  // and its length is the area.
  return (b - a).CrossProduct(c - a) / 2;
}

TriMesh* ConstructSubTriMesh(const ITriMesh* triMesh, const std::vector<int>& faceIds,
                             std::vector<int>* vertexIds) {
  if (triMesh == nullptr) {
    RIR_LOG(1) << "ConstructSubTriMesh: triMesh is NULL";
    return nullptr;
  }
  const int vertexCount = triMesh->GetVertexCount();
  std::vector<int> map(vertexCount, -1);
  int ids[3];
  for (int t : faceIds) {
    triMesh->GetTriangleVertexIds(t, ids);
    // A 0 marks a used vertex while unused ones stay -1. The loop below replaces each mark with
    // the vertex's new id.
    for (int k = 0; k < 3; ++k) map.at(ids[k]) = 0;
  }
  TriMesh* subMesh = new TriMesh();
  if (vertexIds != nullptr) vertexIds->clear();
  // Source ids are visited in ascending order, so vertexIds comes out sorted and the new vertices
  // keep their relative order.
  for (int v = 0; v < vertexCount; ++v) {
    if (map[v] < 0) continue;
    map[v] = subMesh->InsertVertex(triMesh->GetVertexCoord(v));
    if (vertexIds != nullptr) vertexIds->push_back(v);
  }
  for (int t : faceIds) {
    triMesh->GetTriangleVertexIds(t, ids);
    // A triangle listed twice in faceIds is inserted twice.
    subMesh->InsertTriangle(map[ids[0]], map[ids[1]], map[ids[2]]);
  }
  // Normals are computed from the sub-mesh's own geometry, not copied from the source.
  subMesh->UpdateNormal();
  return subMesh;
}

}  // namespace RIR
