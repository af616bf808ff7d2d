/*
 * Keeps a quad mesh in parallel vectors: vertex coordinates with optional vertex normals, and
 * quads with optional quad normals. A normal vector stays empty until its first Set call fills it
 * with zeros for every existing element. From then on each insert appends a zero normal, keeping
 * it as long as its partner.
 */
#include "geometry/foundation/QuadMesh.h"

namespace RIR {

namespace {
size_t Index(int id) { return static_cast<size_t>(static_cast<long long>(id)); }
}  // namespace

int QuadMesh::GetVertexCount() const { return static_cast<int>(mVertexCoords.size()); }
Vector3 QuadMesh::GetVertexCoord(int v) const { return mVertexCoords.at(Index(v)); }
Vector3 QuadMesh::GetVertexNormal(int v) const { return mVertexNormals.at(Index(v)); }
bool QuadMesh::HasVertexNormal() const { return mHasVertexNormal; }

void QuadMesh::SetVertexNormal(int v, const Vector3& normal) {
  if (!mHasVertexNormal) {
    // Sized to the current vertex count so earlier vertices get (0, 0, 0); at() then range-checks
    // v.
    mVertexNormals.assign(mVertexCoords.size(), Vector3(0, 0, 0));
    mHasVertexNormal = true;
  }
  mVertexNormals.at(Index(v)) = normal;
}

int QuadMesh::InsertVertex(const Vector3& coord) {
  mVertexCoords.push_back(coord);
  if (mHasVertexNormal) mVertexNormals.push_back(Vector3(0, 0, 0));
  return GetVertexCount() - 1;
}

int QuadMesh::GetQuadCount() const { return static_cast<int>(mQuads.size()); }

void QuadMesh::GetQuadVertexIds(int q, int* ids) const {
  const Quad& quad = mQuads.at(Index(q));
  for (int k = 0; k < 4; ++k) ids[k] = quad.ids[k];
}

int QuadMesh::InsertQuad(int a, int b, int c, int d) {
  // Vertex ids are stored unchecked.
  mQuads.push_back(Quad{{a, b, c, d}});
  if (mHasQuadNormal) mQuadNormals.push_back(Vector3(0, 0, 0));
  return GetQuadCount() - 1;
}

bool QuadMesh::HasQuadNormal() const { return mHasQuadNormal; }
Vector3 QuadMesh::GetQuadNormal(int q) const { return mQuadNormals.at(Index(q)); }

void QuadMesh::SetQuadNormal(int q, const Vector3& normal) {
  if (!mHasQuadNormal) {
    mQuadNormals.assign(mQuads.size(), Vector3(0, 0, 0));
    mHasQuadNormal = true;
  }
  mQuadNormals.at(Index(q)) = normal;
}

void QuadMesh::Clear() {
  // Swapping with an empty vector frees the capacity, which clear() would keep.
  std::vector<Vector3>().swap(mVertexCoords);
  std::vector<Vector3>().swap(mVertexNormals);
  std::vector<Quad>().swap(mQuads);
  std::vector<Vector3>().swap(mQuadNormals);
  mHasVertexNormal = false;
  mHasQuadNormal = false;
}

}  // namespace RIR
