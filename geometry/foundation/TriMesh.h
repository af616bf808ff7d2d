/*
 * Declares the abstract indexed triangle mesh ITriMesh and the concrete TriMesh. TriMesh keeps
 * vertex and triangle attributes in parallel vectors indexed by vertex or triangle id, with one
 * flag per optional attribute saying whether it is present. Triangles are TriangleInfo records of
 * three vertex ids. Vertices and triangles can be appended, swapped to new ids, and dropped only
 * from the end, so removing one from the middle means swapping it to the back first.
 */
#pragma once

#include <vector>

#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/Vector.h"

namespace RIR {

// The three vertex ids of one triangle, in corner order.
class TriangleInfo {
 public:
  // A default record holds -1 in every corner, which no range-checked vertex id can equal.
  TriangleInfo() : mIndex{-1, -1, -1} {}
  TriangleInfo(int a, int b, int c) : mIndex{a, b, c} {}
  // k must be 0, 1 or 2; these operators do no bounds check.
  int& operator[](int k) { return mIndex[k]; }
  int operator[](int k) const { return mIndex[k]; }

  int mIndex[3];
};

// 0: ordinary mesh; 1: every triangle has three vertices of its own (STL import).
typedef int MeshType;

// An indexed triangle mesh. Every index is range-checked (std::out_of_range).
class ITriMesh {
 public:
  virtual int GetVertexCount() const = 0;
  virtual int GetTriangleCount() const = 0;
  virtual Vector3 GetVertexCoord(int v) const = 0;
  virtual void SetVertexCoord(int v, const Vector3& coord) = 0;
  virtual Vector3 GetVertexNormal(int v) const = 0;
  virtual void SetVertexNormal(int v, const Vector3& normal) = 0;
  virtual bool HasVertexNormal() const = 0;
  virtual void GetTriangleVertexIds(int t, int* ids) const = 0;
  virtual void SetTriangleVertexIds(int t, int a, int b, int c) = 0;
  virtual Vector3 GetTriangleNormal(int t) const = 0;
  virtual void SetTriangleNormal(int t, const Vector3& normal) = 0;
  virtual bool HasTriangleNormal() const = 0;
  virtual int InsertTriangle(int a, int b, int c) = 0;
  virtual int InsertVertex(const Vector3& coord) = 0;
  virtual void SwapVertex(int v1, int v2) = 0;
  virtual void PopbackVertices(int count) = 0;
  virtual void SwapTriangles(int t1, int t2) = 0;
  virtual void PopbackTriangles(int count) = 0;
  virtual void UpdateNormal() = 0;
  virtual void Clear() = 0;
  virtual ~ITriMesh() {}
};

// Coordinates and the optional per-vertex lists are addressed by vertex id, while mTriangles and
// the per-triangle lists are addressed by triangle id. Each optional list is paired with a Has
// flag, set by the constructor, the SetHas methods or UpdateNormal.
class TriMesh : public ITriMesh {
 public:
  TriMesh();
  // Normals have no switch here; UpdateNormal turns both on.
  TriMesh(bool hasVertexColor, bool hasVertexTexCoord, bool hasTriangleTexCoord);
  ~TriMesh() override;
  // The mesh owns its triangle records; copy it with CopyTriMesh.
  TriMesh(const TriMesh&) = delete;
  TriMesh& operator=(const TriMesh&) = delete;

  int GetVertexCount() const override;
  int GetTriangleCount() const override;
  Vector3 GetVertexCoord(int v) const override;
  void SetVertexCoord(int v, const Vector3& coord) override;
  Vector3 GetVertexNormal(int v) const override;
  void SetVertexNormal(int v, const Vector3& normal) override;
  bool HasVertexNormal() const override;
  void GetTriangleVertexIds(int t, int* ids) const override;
  void SetTriangleVertexIds(int t, int a, int b, int c) override;
  Vector3 GetTriangleNormal(int t) const override;
  void SetTriangleNormal(int t, const Vector3& normal) override;
  bool HasTriangleNormal() const override;
  int InsertTriangle(int a, int b, int c) override;
  int InsertVertex(const Vector3& coord) override;
  void SwapVertex(int v1, int v2) override;
  void PopbackVertices(int count) override;
  void SwapTriangles(int t1, int t2) override;
  void PopbackTriangles(int count) override;
  // Area-weighted unit vertex normals and unit triangle normals; switches both on.
  void UpdateNormal() override;
  void Clear() override;

  // Appends the normal whether or not vertex normals are on.
  int InsertVertex(const Vector3& coord, const Vector3& normal);

  // Kept as a plain int; see MeshType for the two values in use.
  void SetMeshType(MeshType type) { mMeshType = type; }
  MeshType GetMeshType() const { return mMeshType; }

  Vector3 GetVertexColor(int v) const;
  void SetVertexColor(int v, const Vector3& color);
  Vector3 GetVertexTexcoord(int v) const;
  void SetVertexTexcoord(int v, const Vector3& texcoord);
  Vector3 GetTriangleColor(int t, int k) const;
  void SetTriangleColor(int t, int k, const Vector3& color);
  Vector3 GetTriangleTexcoord(int t, int k) const;
  void SetTriangleTexcoord(int t, int k, const Vector3& texcoord);
  void SetDefaultColor(const Vector3& color) { mDefaultColor = color; }

  void SetHasVertexColor(bool on);
  void SetHasVertexTexCoord(bool on);
  void SetHasTriangleColor(bool on);
  void SetHasTriangleTexCoord(bool on);
  bool HasVertexColor() const { return mHasVertexColor; }
  bool HasVertexTexCoord() const { return mHasVertexTexCoord; }
  bool HasTriangleTexCoord() const { return mHasTriangleTexCoord; }
  // True only when the switch is on and the list holds three entries per triangle.
  bool HasTriangleColor() const;

  // A new cloud of the vertices, owned by the caller.
  PointCloud* ExtractPointCloud(bool withNormal, bool withColor) const;
  // The first form reports its scale and center through the pointers, and the second takes a scale
  // and center of the same kinds as arguments.
  void UnifyCoords(double size, double* scale, Vector3* center);
  void UnifyCoords(double scale, const Vector3& center);

 private:
  MeshType mMeshType;
  std::vector<Vector3> mVertexCoords;
  std::vector<Vector3> mVertexNormals;
  std::vector<Vector3> mVertexColors;
  std::vector<Vector3> mVertexTexCoords;
  // Owned records, one per triangle, in triangle-id order.
  std::vector<TriangleInfo*> mTriangles;
  std::vector<Vector3> mTriangleNormals;
  std::vector<Vector3> mTriangleColors;
  std::vector<Vector3> mTriangleTexCoords;
  bool mHasVertexNormal;
  bool mHasVertexColor;
  bool mHasVertexTexCoord;
  bool mHasTriangleNormal;
  bool mHasTriangleColor;
  bool mHasTriangleTexCoord;
  Vector3 mDefaultColor;
};

}  // namespace RIR
