#pragma once

#include <map>
#include <vector>

#include "geometry/foundation/Vector.h"

namespace RIR {

class Edge3D;
class Face3D;

class Vertex3D {
 public:
  Vertex3D() {}
  explicit Vertex3D(const Vector3& coord) : mCoord(coord) {}
  Vertex3D(const Vector3& coord, const Vector3& normal) : mCoord(coord), mNormal(normal) {}

  int GetId() const { return mId; }
  void SetId(int id) { mId = id; }
  int GetUniqueId() const { return mUniqueId; }
  void SetUniqueId(int id) { mUniqueId = id; }
  int GetEdgeMapId() const { return mEdgeMapId; }
  void SetEdgeMapId(int id) { mEdgeMapId = id; }
  Edge3D* GetEdge() { return mpEdge; }
  const Edge3D* GetEdge() const { return mpEdge; }
  void SetEdge(Edge3D* edge) { mpEdge = edge; }
  const Vector3& GetCoord() const { return mCoord; }
  void SetCoord(const Vector3& coord) { mCoord = coord; }
  const Vector3& GetNormal() const { return mNormal; }
  void SetNormal(const Vector3& normal) { mNormal = normal; }

  // Number of outgoing half-edges met by the rotation from this vertex's edge. On a broken
  // structure whose rotation never comes back, the distinct half-edges met are counted.
  int GetDegree() const;

 private:
  int mId = -1;
  int mUniqueId = -1;
  int mEdgeMapId = -1;
  Edge3D* mpEdge = nullptr;
  Vector3 mCoord;
  Vector3 mNormal;
};

class Edge3D {
 public:
  Edge3D() {}

  int GetId() const { return mId; }
  void SetId(int id) { mId = id; }
  Vertex3D* GetVertex() { return mpVertex; }
  const Vertex3D* GetVertex() const { return mpVertex; }
  void SetVertex(Vertex3D* v) { mpVertex = v; }
  Edge3D* GetPair() { return mpPair; }
  const Edge3D* GetPair() const { return mpPair; }
  void SetPair(Edge3D* e) { mpPair = e; }
  Edge3D* GetNext() { return mpNext; }
  const Edge3D* GetNext() const { return mpNext; }
  void SetNext(Edge3D* e) { mpNext = e; }
  Edge3D* GetPre() { return mpPre; }
  const Edge3D* GetPre() const { return mpPre; }
  void SetPre(Edge3D* e) { mpPre = e; }
  Face3D* GetFace() { return mpFace; }
  const Face3D* GetFace() const { return mpFace; }
  void SetFace(Face3D* f) { mpFace = f; }

 private:
  int mId = -1;
  Vertex3D* mpVertex = nullptr;
  Edge3D* mpPair = nullptr;
  Edge3D* mpNext = nullptr;
  Edge3D* mpPre = nullptr;
  Face3D* mpFace = nullptr;
};

class Face3D {
 public:
  Face3D() {}

  int GetId() const { return mId; }
  void SetId(int id) { mId = id; }
  int GetUniqueId() const { return mUniqueId; }
  void SetUniqueId(int id) { mUniqueId = id; }
  Edge3D* GetEdge() { return mpEdge; }
  const Edge3D* GetEdge() const { return mpEdge; }
  void SetEdge(Edge3D* e) { mpEdge = e; }
  const Vector3& GetNormal() const { return mNormal; }
  void SetNormal(const Vector3& n) { mNormal = n; }

 private:
  int mId = -1;
  int mUniqueId = -1;
  Edge3D* mpEdge = nullptr;
  Vector3 mNormal;
};

// Guards a rotation around a vertex (next outgoing half-edge = the current one's pair's next)
// against broken structures whose rotation enters a cycle that misses the start: Brent's cycle
// detection, no allocation, and a stop within a few times the number of distinct half-edges met.
class RotationGuard {
 public:
  explicit RotationGuard(const Edge3D* start) : mpSaved(start) {}
  // Call with every half-edge the rotation reaches after the start; true when it repeats.
  bool Repeats(const Edge3D* e) {
    ++mSteps;
    if (e == mpSaved) return true;
    if (mSteps == mPower) {
      mpSaved = e;
      mPower *= 2;
      mSteps = 0;
    }
    return false;
  }
  // After Repeats returned true: the length of the cycle.
  int CycleLength() const { return static_cast<int>(mSteps); }

 private:
  const Edge3D* mpSaved;
  long long mPower = 1;
  long long mSteps = 0;
};

// The next outgoing half-edge of the rotation, or null where it ends at a boundary (or at a
// link that a broken structure lacks).
inline const Edge3D* NextOutgoingEdge(const Edge3D* e) {
  const Edge3D* pair = e->GetPair();
  if (pair == nullptr || pair->GetFace() == nullptr) return nullptr;
  return pair->GetNext();
}

// Half-edge mesh. Owns its vertices, half-edges and faces; they are created only by the insert
// operations and deleted by the destructor.
class HalfMesh {
 public:
  HalfMesh() {}
  ~HalfMesh();
  HalfMesh(const HalfMesh&) = delete;
  HalfMesh& operator=(const HalfMesh&) = delete;

  Vertex3D* InsertVertex(const Vector3& coord);
  Vertex3D* InsertVertex(const Vector3& coord, const Vector3& normal);
  // The half-edge from vertexStart to vertexEnd, found or created; null on invalid input.
  Edge3D* InsertEdge(Vertex3D* vertexStart, Vertex3D* vertexEnd);
  // A face over the vertices in the given order; null for fewer than three vertices, or when a
  // vertex is null or not one of this mesh's (nothing is created then).
  Face3D* InsertFace(const std::vector<Vertex3D*>& vertices);
  // Points boundary vertices at their outgoing boundary half-edge: for the given half-edge, or
  // for every half-edge when edge is null.
  void SetBoundaryVertexEdge(Edge3D* edge);

  Vertex3D* GetVertex(int id) { return mVertexList.at(id); }
  const Vertex3D* GetVertex(int id) const { return mVertexList.at(id); }
  Edge3D* GetEdge(int id) { return mEdgeList.at(id); }
  const Edge3D* GetEdge(int id) const { return mEdgeList.at(id); }
  Face3D* GetFace(int id) { return mFaceList.at(id); }
  const Face3D* GetFace(int id) const { return mFaceList.at(id); }
  // Replace one list pointer; nothing is deleted and no id changes.
  void SetVertex(int id, Vertex3D* v) { mVertexList.at(id) = v; }
  void SetEdge(int id, Edge3D* e) { mEdgeList.at(id) = e; }
  void SetFace(int id, Face3D* f) { mFaceList.at(id) = f; }

  int GetVertexCount() const { return static_cast<int>(mVertexList.size()); }
  int GetEdgeCount() const { return static_cast<int>(mEdgeList.size()); }
  int GetFaceCount() const { return static_cast<int>(mFaceList.size()); }
  void GetTriangleVertexIds(int faceId, int* ids) const;

  void ReserveVertex(int n);
  void ReserveEdge(int n);
  void ReserveFace(int n);

  // New mesh (caller owns) with the same coordinates and faces, as triangles; normals zero.
  HalfMesh* GetCopy() const;
  void UnifyCoords(double size);
  void UpdateNormal(bool faceOnly);

 private:
  std::vector<Vertex3D*> mVertexList;
  std::vector<Edge3D*> mEdgeList;
  std::vector<Face3D*> mFaceList;
  std::vector<std::map<int, Edge3D*>> mEdgeMaps;
  int mVertexCounter = 0;
  int mFaceCounter = 0;
};

}  // namespace RIR
