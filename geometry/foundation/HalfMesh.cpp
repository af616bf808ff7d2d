/*
 * Builds and queries a half-edge mesh: vertices are added first, then faces over them, and each
 * face side creates its half-edge and a twin running the other way. A half-edge stores only its
 * end vertex; its start is implied by its pair and by the per-start-vertex map it sits in, keyed
 * by the end vertex's edge-map id. Walks around a vertex follow the rotation from the vertex's
 * stored edge, and a rotation stops at a boundary, which is why SetBoundaryVertexEdge moves
 * boundary vertices onto their outgoing boundary half-edge. Copying, rescaling and normal updates
 * read each face through its stored edge and that edge's next and previous links.
 */
#include "geometry/foundation/HalfMesh.h"

#include <stdexcept>

#include "geometry/foundation/LogSystem.h"

namespace RIR {

// Walks the rotation from the stored edge, counting the start as one; a null link (boundary) or a
// return to the start ends the count. The guard sees every edge after the start, so a loop that
// never comes back is caught.
int Vertex3D::GetDegree() const {
  const Edge3D* start = mpEdge;
  if (start == nullptr) return 0;
  RotationGuard guard(start);
  int count = 1;
  const Edge3D* e = start;
  while (true) {
    e = NextOutgoingEdge(e);
    if (e == nullptr || e == start) return count;
    if (guard.Repeats(e)) break;
    ++count;
  }
  // The rotation runs in a cycle that misses the start: count the distinct half-edges,
  // the part before the cycle plus the cycle.
  const int cycle = guard.CycleLength();
  // Finds where the cycle begins: fast first runs cycle steps ahead, then both advance together
  // until they meet at the cycle's first edge, and lead is that edge's distance from the start.
  // Example: start, a, b, c, b, c, and so on gives cycle 2 (b, c) and lead 2, so the degree is 4.
  const Edge3D* slow = start;
  const Edge3D* fast = start;
  for (int i = 0; i < cycle; ++i) fast = NextOutgoingEdge(fast);
  int lead = 0;
  while (slow != fast) {
    slow = NextOutgoingEdge(slow);
    fast = NextOutgoingEdge(fast);
    ++lead;
  }
  return lead + cycle;
}

// Deletes whatever pointers the lists hold at this point, including any put in through SetVertex,
// SetEdge or SetFace.
HalfMesh::~HalfMesh() {
  for (Vertex3D* v : mVertexList) delete v;
  for (Edge3D* e : mEdgeList) delete e;
  for (Face3D* f : mFaceList) delete f;
}

Vertex3D* HalfMesh::InsertVertex(const Vector3& coord) {
  return InsertVertex(coord, Vector3(0, 0, 0));
}

// The list index becomes the id, and the counter gives both the unique id and the edge-map id;
// each call appends one map, so the new map's index matches the counter value given out.
Vertex3D* HalfMesh::InsertVertex(const Vector3& coord, const Vector3& normal) {
  Vertex3D* v = new Vertex3D(coord, normal);
  v->SetId(static_cast<int>(mVertexList.size()));
  v->SetUniqueId(mVertexCounter);
  v->SetEdgeMapId(mVertexCounter);
  ++mVertexCounter;
  mVertexList.push_back(v);
  mEdgeMaps.emplace_back();
  return v;
}

Edge3D* HalfMesh::InsertEdge(Vertex3D* vertexStart, Vertex3D* vertexEnd) {
  if (vertexStart == nullptr || vertexEnd == nullptr) {
    RIR_LOG(0) << "HalfMesh::InsertEdge: invalid inpu: vertexStart == NULL || vertexEnd == NULL";
    return nullptr;
  }
  // The start vertex's map holds its outgoing half-edges, keyed by the end vertex's edge-map id.
  const int mapId = vertexStart->GetEdgeMapId();
  if (mapId < 0 || mapId >= static_cast<int>(mEdgeMaps.size())) {
    RIR_LOG(0) << "HalfMesh::InsertEdge: invalid vertex edgemap id";
    return nullptr;
  }
  std::map<int, Edge3D*>& map = mEdgeMaps[mapId];
  auto it = map.find(vertexEnd->GetEdgeMapId());
  // An existing half-edge is returned unchanged, so a side shared by two faces reuses it; a null
  // entry is replaced by a new one.
  if (it != map.end() && it->second != nullptr) return it->second;

  Edge3D* e = new Edge3D();
  e->SetId(static_cast<int>(mEdgeList.size()));
  e->SetVertex(vertexEnd);
  // Only the first outgoing half-edge becomes the vertex's edge, the start of later rotations.
  if (vertexStart->GetEdge() == nullptr) vertexStart->SetEdge(e);
  map[vertexEnd->GetEdgeMapId()] = e;
  mEdgeList.push_back(e);
  return e;
}

Face3D* HalfMesh::InsertFace(const std::vector<Vertex3D*>& vertices) {
  const int n = static_cast<int>(vertices.size());
  if (n < 3) return nullptr;
  // A null vertex, or one that is not in this mesh's list, would make InsertEdge fail halfway
  // and leave a half-built face behind: refuse the face before anything is created.
  for (Vertex3D* v : vertices) {
    if (v == nullptr) return nullptr;
    const int id = v->GetId();
    if (id < 0 || id >= GetVertexCount() || mVertexList[id] != v) return nullptr;
    const int mapId = v->GetEdgeMapId();
    if (mapId < 0 || mapId >= static_cast<int>(mEdgeMaps.size())) return nullptr;
  }

  // Two passes. First, side i (from vertices[i] to the next vertex, wrapping to 0) gets its
  // half-edge and its twin, paired both ways; a newly created twin has no face until a face on the
  // other side claims it. Then the sides are linked into a next/pre ring.
  Face3D* face = new Face3D();
  std::vector<Edge3D*> list(n);
  for (int i = 0; i < n; ++i) {
    const int j = (i + 1 == n) ? 0 : i + 1;
    Edge3D* e = InsertEdge(vertices[i], vertices[j]);
    e->SetFace(face);
    list[i] = e;
    Edge3D* p = InsertEdge(vertices[j], vertices[i]);
    e->SetPair(p);
    p->SetPair(e);
  }
  for (int i = 1; i < n; ++i) {
    list[i - 1]->SetNext(list[i]);
    list[i]->SetPre(list[i - 1]);
  }
  list[n - 1]->SetNext(list[0]);
  list[0]->SetPre(list[n - 1]);

  face->SetId(static_cast<int>(mFaceList.size()));
  face->SetUniqueId(mFaceCounter);
  ++mFaceCounter;
  // The face keeps the side that ends at vertices[0]; for a triangle its next ends at vertices[1]
  // and its pre at vertices[2], the order GetTriangleVertexIds, GetCopy and UpdateNormal read
  // back.
  face->SetEdge(list[n - 1]);
  mFaceList.push_back(face);
  return face;
}

void HalfMesh::SetBoundaryVertexEdge(Edge3D* edge) {
  // A half-edge with no face whose pair has one is a boundary half-edge. The pair ends at that
  // half-edge's start, so the start vertex takes it as its outgoing edge, and a rotation from
  // there is not cut off by this boundary.
  auto apply = [](Edge3D* e) {
    Edge3D* pair = e->GetPair();
    if (e->GetFace() == nullptr && pair != nullptr && pair->GetFace() != nullptr &&
        pair->GetVertex() != nullptr) {
      pair->GetVertex()->SetEdge(e);
    }
  };
  if (edge != nullptr) {
    apply(edge);
    return;
  }
  for (Edge3D* e : mEdgeList) apply(e);
}

void HalfMesh::GetTriangleVertexIds(int faceId, int* ids) const {
  // at throws for an out-of-range face id; the ids come out as vertices[0], [1], [2] of the
  // triangle's InsertFace call.
  const Edge3D* e = mFaceList.at(faceId)->GetEdge();
  ids[0] = e->GetVertex()->GetId();
  ids[1] = e->GetNext()->GetVertex()->GetId();
  ids[2] = e->GetPre()->GetVertex()->GetId();
}

void HalfMesh::ReserveVertex(int n) {
  // A negative count throws here instead of turning into a huge size_t inside reserve; the vertex
  // reserve also covers the one edge map per vertex.
  if (n < 0) throw std::length_error("HalfMesh::ReserveVertex: negative count");
  mVertexList.reserve(n);
  mEdgeMaps.reserve(n);
}

void HalfMesh::ReserveEdge(int n) {
  if (n < 0) throw std::length_error("HalfMesh::ReserveEdge: negative count");
  mEdgeList.reserve(n);
}

void HalfMesh::ReserveFace(int n) {
  if (n < 0) throw std::length_error("HalfMesh::ReserveFace: negative count");
  mFaceList.reserve(n);
}

HalfMesh* HalfMesh::GetCopy() const {
  HalfMesh* copy = new HalfMesh();
  copy->ReserveVertex(GetVertexCount());
  // Vertices are copied in list order, so a vertex's id in this mesh indexes the same vertex in
  // the copy, which the face loop relies on.
  for (const Vertex3D* v : mVertexList) copy->InsertVertex(v->GetCoord());
  copy->ReserveFace(GetFaceCount());
  copy->ReserveEdge(GetEdgeCount());
  std::vector<Vertex3D*> tri(3);
  // Each face is rebuilt from the three vertices its stored edge, next and previous edges reach,
  // so a larger face becomes one triangle.
  for (const Face3D* f : mFaceList) {
    const Edge3D* e = f->GetEdge();
    tri[0] = copy->GetVertex(e->GetVertex()->GetId());
    tri[1] = copy->GetVertex(e->GetNext()->GetVertex()->GetId());
    tri[2] = copy->GetVertex(e->GetPre()->GetVertex()->GetId());
    copy->InsertFace(tri);
  }
  return copy;
}

void HalfMesh::UnifyCoords(double size) {
  // An empty mesh leaves these bounds crossed and the extent negative, so it returns below; a
  // single point gives zero extent and returns too.
  Vector3 minimum(1e11, 1e11, 1e11);
  Vector3 maximum(-1e11, -1e11, -1e11);
  for (const Vertex3D* v : mVertexList) {
    const Vector3& p = v->GetCoord();
    for (int k = 0; k < 3; ++k) {
      if (p[k] < minimum[k]) minimum[k] = p[k];
      if (p[k] > maximum[k]) maximum[k] = p[k];
    }
  }
  const Vector3 extents = maximum - minimum;
  double length = extents.x;
  if (extents.y > length) length = extents.y;
  if (extents.z > length) length = extents.z;
  if (!(length > REAL_TOL)) return;
  const Vector3 centre = (minimum + maximum) / 2;
  // Centres the bounding box on the origin and scales its longest side to size: extents 2, 4, 1
  // with size 1 give scale 0.25.
  const double scale = size / length;
  for (Vertex3D* v : mVertexList) v->SetCoord((v->GetCoord() - centre) * scale);
}

void HalfMesh::UpdateNormal(bool faceOnly) {
  for (Face3D* f : mFaceList) {
    const Edge3D* e = f->GetEdge();
    const Vector3& p0 = e->GetVertex()->GetCoord();
    const Vector3& p1 = e->GetNext()->GetVertex()->GetCoord();
    const Vector3& p2 = e->GetPre()->GetVertex()->GetCoord();
    // The face normal uses the stored edge's vertex and the next and previous ones, so for a
    // polygon only those three count.
    Vector3 n = (p1 - p0).CrossProduct(p2 - p0);
    n.Normalise();
    f->SetNormal(n);
  }
  if (faceOnly) return;

  // A sound rotation meets each outgoing half-edge at most once; cap bounds the walk so that a
  // rotation looping without returning to the start is stopped and logged.
  const long long cap = static_cast<long long>(GetVertexCount()) + GetFaceCount();
  for (Vertex3D* v : mVertexList) {
    Vector3 sum(0, 0, 0);
    const Edge3D* start = v->GetEdge();
    // An isolated vertex has no face around it: its normal is zero.
    if (start != nullptr) {
      const Edge3D* e = start;
      long long visited = 0;
      while (true) {
        // Face normals add with equal weight; a half-edge without a face adds nothing.
        if (e->GetFace() != nullptr) sum += e->GetFace()->GetNormal();
        ++visited;
        e = NextOutgoingEdge(e);
        if (e == nullptr || e == start) break;
        if (visited >= cap) {
          RIR_LOG(0) << "@#@ non-manifold detected when UpdateNormal";
          break;
        }
      }
    }
    sum.Normalise();
    v->SetNormal(sum);
  }
}

}  // namespace RIR
