#pragma once

#include <vector>

#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/QuadMesh.h"
#include "geometry/foundation/TriMesh.h"
#include "geometry/foundation/Vector.h"

namespace RIR {

// A read-only indexed sequence of points, as neighbour queries, sampling and measuring take it.
class IPointList {
 public:
  virtual ~IPointList() {}
  virtual int GetPointCount() const = 0;
  virtual Vector3 GetPointCoord(int i) const = 0;
  virtual Vector3 GetPointNormal(int i) const = 0;
  // Unit-range RGB.
  virtual Vector3 GetPointColor(int i) const = 0;
  virtual bool HasNormal() const = 0;
  virtual bool HasColor() const = 0;
};

// Read-only triangles of a mesh.
class ITriangleList {
 public:
  virtual ~ITriangleList() {}
  virtual int GetVertexCount() const = 0;
  virtual int GetTriangleCount() const = 0;
  virtual Vector3 GetVertexCoord(int v) const = 0;
  virtual Vector3 GetVertexNormal(int v) const = 0;
  virtual void GetTriangleVertexIds(int t, int* ids) const = 0;
  virtual Vector3 GetTriangleNormal(int t) const = 0;
};

// The views below copy nothing and own nothing: the source must outlive the view and keep its
// point count while the view is used.

class PointCloudPointList : public IPointList {
 public:
  explicit PointCloudPointList(const IPointCloud* cloud) : mpCloud(cloud) {}
  int GetPointCount() const override { return mpCloud->GetPointCount(); }
  Vector3 GetPointCoord(int i) const override { return mpCloud->GetPointCoord(i); }
  Vector3 GetPointNormal(int i) const override { return mpCloud->GetPointNormal(i); }
  Vector3 GetPointColor(int i) const override { return mpCloud->GetPointColor(i); }
  bool HasNormal() const override { return mpCloud->HasNormal(); }
  bool HasColor() const override { return mpCloud->HasColor(); }
  const IPointCloud* GetCloud() const { return mpCloud; }

 private:
  const IPointCloud* mpCloud;
};

// The float coordinates a list reads when it is exactly a view of exactly a RIR::PointCloud
// (GetPointCoord(i) is then coords[i] as doubles); null for any other list. For loops over
// every point that would otherwise make two virtual calls per point.
const Vector3f* PlainCoordList(const IPointList* list);

// The listed points of a cloud or of another list, in list order (ids may repeat). An index
// outside the id list raises std::out_of_range.
class SampledPointList : public IPointList {
 public:
  SampledPointList(const IPointCloud* cloud, const std::vector<int>* ids)
      : mpCloud(cloud), mpList(nullptr), mpIds(ids) {}
  SampledPointList(const IPointList* list, const std::vector<int>* ids)
      : mpCloud(nullptr), mpList(list), mpIds(ids) {}
  int GetPointCount() const override { return static_cast<int>(mpIds->size()); }
  Vector3 GetPointCoord(int i) const override;
  Vector3 GetPointNormal(int i) const override;
  Vector3 GetPointColor(int i) const override;
  bool HasNormal() const override;
  bool HasColor() const override;

 private:
  int SourceId(int i) const;

  const IPointCloud* mpCloud;
  const IPointList* mpList;
  const std::vector<int>* mpIds;
};

// Meshes carry no colour through this interface: (0, 0, 0) and an error line naming the list.
Vector3 NoMeshPointColor(const char* listName);

inline const char* MeshPointListName(const ITriMesh*) { return "TriMeshPointList"; }
inline const char* MeshPointListName(const IQuadMesh*) { return "QuadMeshPointList"; }

// A mesh's vertices as a point list.
template <class Mesh>
class MeshPointList : public IPointList {
 public:
  explicit MeshPointList(const Mesh* mesh) : mpMesh(mesh) {}
  int GetPointCount() const override { return mpMesh->GetVertexCount(); }
  Vector3 GetPointCoord(int i) const override { return mpMesh->GetVertexCoord(i); }
  Vector3 GetPointNormal(int i) const override { return mpMesh->GetVertexNormal(i); }
  Vector3 GetPointColor(int) const override {
    return NoMeshPointColor(MeshPointListName(mpMesh));
  }
  bool HasNormal() const override { return mpMesh->HasVertexNormal(); }
  bool HasColor() const override { return false; }

 private:
  const Mesh* mpMesh;
};

using TriMeshPointList = MeshPointList<ITriMesh>;
using QuadMeshPointList = MeshPointList<IQuadMesh>;

class TriangleList : public ITriangleList {
 public:
  explicit TriangleList(const ITriMesh* mesh) : mpMesh(mesh) {}
  ~TriangleList() override { mpMesh = nullptr; }
  int GetVertexCount() const override { return mpMesh->GetVertexCount(); }
  int GetTriangleCount() const override { return mpMesh->GetTriangleCount(); }
  Vector3 GetVertexCoord(int v) const override { return mpMesh->GetVertexCoord(v); }
  Vector3 GetVertexNormal(int v) const override { return mpMesh->GetVertexNormal(v); }
  void GetTriangleVertexIds(int t, int* ids) const override {
    mpMesh->GetTriangleVertexIds(t, ids);
  }
  Vector3 GetTriangleNormal(int t) const override { return mpMesh->GetTriangleNormal(t); }

 private:
  const ITriMesh* mpMesh;
};

}  // namespace RIR
