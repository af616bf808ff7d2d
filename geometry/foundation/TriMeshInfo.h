#pragma once

#include <map>
#include <set>
#include <vector>

#include "geometry/foundation/Vector.h"

namespace RIR {

class ITriMesh;

// One undirected mesh edge with the triangles that contain it.
class EdgeInfo {
 public:
  EdgeInfo() : mVertexIds{-1, -1} {}
  EdgeInfo(int a, int b) { SetVertexIds(a, b); }
  void SetVertexIds(int a, int b) {
    mVertexIds[0] = a < b ? a : b;
    mVertexIds[1] = a < b ? b : a;
  }

  int mVertexIds[2];          // smaller id first
  std::vector<int> mFaceIds;  // in scan order
};

// A point on a mesh edge, or the vertex mVertexIdStart itself when mVertexIdEnd is -1.
class PointOnEdge {
 public:
  PointOnEdge() {}
  PointOnEdge(int start, int end, double weight)
      : mVertexIdStart(start), mVertexIdEnd(end), mWeight(weight) {}
  Vector3 GetCoord(const ITriMesh* mesh) const;

  int mVertexIdStart = 0;
  int mVertexIdEnd = 0;
  double mWeight = 0.0;  // weight of mVertexIdStart
};

// A point in a mesh triangle, with barycentric weights in GetTriangleVertexIds order.
class PointOnTriangle {
 public:
  PointOnTriangle() {}
  PointOnTriangle(int faceId, const Vector3& weights) : mFaceId(faceId), mWeights(weights) {}
  void Set(int faceId, const Vector3& weights) {
    mFaceId = faceId;
    mWeights = weights;
  }

  int mFaceId = -1;
  Vector3 mWeights;
};

// Per vertex: neighbour vertex id -> position of the edge in the edge list.
typedef std::map<int, int> VertexEdgeMap;

// Records one triangle side in the edge maps. One-way: {a, b} lives in the map of the smaller
// id only; two-way: in both. True when the edge is new (edgeId stored), false when known
// (edgeId receives its position).
bool InsertEdgeId(std::vector<VertexEdgeMap>& maps, int a, int b, int& edgeId, bool oneWay);

// The unique edges of a mesh in order of first appearance. 0, or -2 for a null mesh or one
// with fewer than 3 vertices or no triangle (outputs untouched then).
int ConstructEdgeInfo(const ITriMesh* triMesh, std::vector<EdgeInfo>& edges,
                      std::vector<VertexEdgeMap>* maps, bool oneWay, std::vector<int>* edgeCounts,
                      const std::vector<int>* vertexFilter);

// Adjacency cache of one mesh. A cache is recognised as current only by its sizes: a caller
// that changes the mesh's triangles must Clear it (or the affected list) before asking again.
class TriMeshInfo {
 public:
  TriMeshInfo() {}

  int CacheEdgeInfos(const ITriMesh* triMesh, bool oneWay);
  int CacheVertexVertexNeighbors(const ITriMesh* triMesh);
  int CacheVertexFaceNeighbors(const ITriMesh* triMesh);
  int CacheFaceFaceNeighbors(const ITriMesh* triMesh);

  void ClearEdgeInfos();
  void ClearVertexVertexNeighbors() { mVertexVertexNeighbor.clear(); }
  void ClearVertexFaceNeighbors() { mVertexFaceNeighbors.clear(); }
  void ClearFaceFaceNeighbors() { mFaceFaceNeighbors.clear(); }
  void Clear();

  // Whether every built list still equals what a fresh build on the mesh would give. The
  // caches themselves check sizes only; callers that edit a mesh while holding a cache
  // assert this in debug builds: assert(info.IsCurrent(mesh)). As costly as a rebuild.
  bool IsCurrent(const ITriMesh* triMesh) const;

  bool IsOneWayEdgeInfo() const { return mIsOneWayEdgeInfo; }
  std::vector<EdgeInfo>& GetEdgeInfoList() { return mEdgeInfoList; }
  const std::vector<EdgeInfo>& GetEdgeInfoList() const { return mEdgeInfoList; }
  std::vector<VertexEdgeMap>& GetVertexEdgeMaps() { return mVertexEdgeMap; }
  const std::vector<VertexEdgeMap>& GetVertexEdgeMaps() const { return mVertexEdgeMap; }
  std::vector<std::set<int>>& GetVertexVertexNeighbors() { return mVertexVertexNeighbor; }
  const std::vector<std::set<int>>& GetVertexVertexNeighbors() const {
    return mVertexVertexNeighbor;
  }
  std::vector<std::vector<int>>& GetVertexFaceNeighbors() { return mVertexFaceNeighbors; }
  const std::vector<std::vector<int>>& GetVertexFaceNeighbors() const {
    return mVertexFaceNeighbors;
  }
  std::vector<std::vector<int>>& GetFaceFaceNeighbors() { return mFaceFaceNeighbors; }
  const std::vector<std::vector<int>>& GetFaceFaceNeighbors() const { return mFaceFaceNeighbors; }

 private:
  bool mIsOneWayEdgeInfo = false;
  std::vector<EdgeInfo> mEdgeInfoList;
  std::vector<VertexEdgeMap> mVertexEdgeMap;
  std::vector<std::set<int>> mVertexVertexNeighbor;
  std::vector<std::vector<int>> mVertexFaceNeighbors;
  std::vector<std::vector<int>> mFaceFaceNeighbors;
};

}  // namespace RIR
