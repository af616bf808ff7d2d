#pragma once

#include <vector>

#include "geometry/foundation/Vector.h"

namespace RIR {

// A mesh of quads (four vertex ids; a negative fourth id makes the quad the triangle of its
// first three). Indices are range-checked (std::out_of_range).
class IQuadMesh {
 public:
  virtual int GetVertexCount() const = 0;
  virtual Vector3 GetVertexCoord(int v) const = 0;
  virtual Vector3 GetVertexNormal(int v) const = 0;
  virtual bool HasVertexNormal() const = 0;
  virtual void SetVertexNormal(int v, const Vector3& normal) = 0;
  virtual int InsertVertex(const Vector3& coord) = 0;
  virtual int GetQuadCount() const = 0;
  virtual void GetQuadVertexIds(int q, int* ids) const = 0;
  virtual int InsertQuad(int a, int b, int c, int d) = 0;
  virtual bool HasQuadNormal() const = 0;
  virtual Vector3 GetQuadNormal(int q) const = 0;
  virtual void SetQuadNormal(int q, const Vector3& normal) = 0;
  virtual void Clear() = 0;
  virtual ~IQuadMesh() {}
};

class QuadMesh : public IQuadMesh {
 public:
  QuadMesh() {}

  int GetVertexCount() const override;
  Vector3 GetVertexCoord(int v) const override;
  Vector3 GetVertexNormal(int v) const override;
  bool HasVertexNormal() const override;
  // The first call on a mesh without normals switches them on, all (0, 0, 0).
  void SetVertexNormal(int v, const Vector3& normal) override;
  int InsertVertex(const Vector3& coord) override;
  int GetQuadCount() const override;
  void GetQuadVertexIds(int q, int* ids) const override;
  int InsertQuad(int a, int b, int c, int d) override;
  bool HasQuadNormal() const override;
  Vector3 GetQuadNormal(int q) const override;
  // The first call on a mesh without quad normals switches them on, all (0, 0, 0).
  void SetQuadNormal(int q, const Vector3& normal) override;
  void Clear() override;

 private:
  struct Quad {
    int ids[4];
  };
  std::vector<Vector3> mVertexCoords;
  std::vector<Vector3> mVertexNormals;
  std::vector<Quad> mQuads;
  std::vector<Vector3> mQuadNormals;
  bool mHasVertexNormal = false;
  bool mHasQuadNormal = false;
};

}  // namespace RIR
