/*
 * Holds a triangle mesh as parallel arrays: vertex coordinates with optional per-vertex normals,
 * colours and texture coordinates, and heap-allocated triangles with optional face normals and
 * three per-corner colours and texture coordinates. Each mHas flag says whether its array follows
 * inserts, swaps and pops. Setting a normal on a mesh without normals creates its array, and
 * turning a SetHas flag on grows its array to size. UpdateNormal derives vertex and face normals
 * from the geometry; ExtractPointCloud and UnifyCoords read or rescale the coordinates. The mesh
 * owns its TriangleInfo objects.
 */
#include "geometry/foundation/TriMesh.h"

#include <memory>
#include <utility>

#include "geometry/foundation/LogSystem.h"

namespace RIR {

namespace {

const Vector3 kMeshDefaultColor(0.86, 0.86, 0.86);

// A negative id becomes a huge size_t, so at() rejects it with std::out_of_range instead of
// wrapping into range.
size_t Index(int id) { return static_cast<size_t>(static_cast<long long>(id)); }

template <typename T>
void PopTail(std::vector<T>& v, size_t n) {
  // Popping more than the size leaves the vector empty instead of underflowing.
  v.resize(v.size() > n ? v.size() - n : 0);
}

void GrowTo(std::vector<Vector3>& v, size_t n) {
  // Only grows: existing entries keep their values and new ones are zero.
  if (v.size() < n) v.resize(n, Vector3(0, 0, 0));
}

}  // namespace

// Every optional array starts off, and the colour getters return mDefaultColor while colours are
// off.
TriMesh::TriMesh()
    : mMeshType(0),
      mHasVertexNormal(false),
      mHasVertexColor(false),
      mHasVertexTexCoord(false),
      mHasTriangleNormal(false),
      mHasTriangleColor(false),
      mHasTriangleTexCoord(false),
      mDefaultColor(kMeshDefaultColor) {}

TriMesh::TriMesh(bool hasVertexColor, bool hasVertexTexCoord, bool hasTriangleTexCoord)
    : TriMesh() {
  mHasVertexColor = hasVertexColor;
  mHasVertexTexCoord = hasVertexTexCoord;
  mHasTriangleTexCoord = hasTriangleTexCoord;
}

TriMesh::~TriMesh() {
  for (TriangleInfo* t : mTriangles) delete t;
}

int TriMesh::GetVertexCount() const { return static_cast<int>(mVertexCoords.size()); }
int TriMesh::GetTriangleCount() const { return static_cast<int>(mTriangles.size()); }

Vector3 TriMesh::GetVertexCoord(int v) const { return mVertexCoords.at(Index(v)); }
void TriMesh::SetVertexCoord(int v, const Vector3& coord) { mVertexCoords.at(Index(v)) = coord; }

Vector3 TriMesh::GetVertexNormal(int v) const { return mVertexNormals.at(Index(v)); }

void TriMesh::SetVertexNormal(int v, const Vector3& normal) {
  // The first normal set on a mesh without normals zero-fills one per existing vertex and turns
  // the flag on, so later InsertVertex calls keep the array in step.
  if (mVertexNormals.empty()) {
    mVertexNormals.assign(mVertexCoords.size(), Vector3(0, 0, 0));
    mHasVertexNormal = true;
  }
  mVertexNormals.at(Index(v)) = normal;
}

bool TriMesh::HasVertexNormal() const { return mHasVertexNormal; }

// ids must have room for three ints.
void TriMesh::GetTriangleVertexIds(int t, int* ids) const {
  const TriangleInfo* tri = mTriangles.at(Index(t));
  ids[0] = tri->mIndex[0];
  ids[1] = tri->mIndex[1];
  ids[2] = tri->mIndex[2];
}

// The ids are not checked against the vertex count here; UpdateNormal reads them through at() on
// the coordinates.
void TriMesh::SetTriangleVertexIds(int t, int a, int b, int c) {
  TriangleInfo* tri = mTriangles.at(Index(t));
  tri->mIndex[0] = a;
  tri->mIndex[1] = b;
  tri->mIndex[2] = c;
}

Vector3 TriMesh::GetTriangleNormal(int t) const { return mTriangleNormals.at(Index(t)); }

void TriMesh::SetTriangleNormal(int t, const Vector3& normal) {
  if (mTriangleNormals.empty()) {
    mTriangleNormals.assign(mTriangles.size(), Vector3(0, 0, 0));
    mHasTriangleNormal = true;
  }
  mTriangleNormals.at(Index(t)) = normal;
}

bool TriMesh::HasTriangleNormal() const { return mHasTriangleNormal; }

int TriMesh::InsertTriangle(int a, int b, int c) {
  mTriangles.push_back(new TriangleInfo(a, b, c));
  // Only arrays whose flag is on are extended.
  if (mHasTriangleNormal) mTriangleNormals.push_back(Vector3(0, 0, 0));
  // Per-corner arrays hold three entries per triangle, so triangle t's corners sit at 3t, 3t+1 and
  // 3t+2.
  if (mHasTriangleTexCoord) mTriangleTexCoords.insert(mTriangleTexCoords.end(), 3, Vector3());
  if (mHasTriangleColor) mTriangleColors.insert(mTriangleColors.end(), 3, Vector3());
  return GetTriangleCount() - 1;
}

int TriMesh::InsertVertex(const Vector3& coord) {
  mVertexCoords.push_back(coord);
  if (mHasVertexNormal) mVertexNormals.push_back(Vector3(0, 0, 0));
  if (mHasVertexColor) mVertexColors.push_back(Vector3(0, 0, 0));
  if (mHasVertexTexCoord) mVertexTexCoords.push_back(Vector3(0, 0, 0));
  return GetVertexCount() - 1;
}

int TriMesh::InsertVertex(const Vector3& coord, const Vector3& normal) {
  mVertexCoords.push_back(coord);
  // Appends the normal whatever mHasVertexNormal says, and leaves the flag as it is.
  mVertexNormals.push_back(normal);
  if (mHasVertexColor) mVertexColors.push_back(Vector3(0, 0, 0));
  if (mHasVertexTexCoord) mVertexTexCoords.push_back(Vector3(0, 0, 0));
  return GetVertexCount() - 1;
}

void TriMesh::SwapVertex(int v1, int v2) {
  size_t i = Index(v1), j = Index(v2);
  std::swap(mVertexCoords.at(i), mVertexCoords.at(j));
  // Every array whose flag is on is swapped too, so attributes stay with their vertex.
  if (mHasVertexNormal) std::swap(mVertexNormals.at(i), mVertexNormals.at(j));
  if (mHasVertexColor) std::swap(mVertexColors.at(i), mVertexColors.at(j));
  if (mHasVertexTexCoord) std::swap(mVertexTexCoords.at(i), mVertexTexCoords.at(j));
}

void TriMesh::PopbackVertices(int count) {
  if (count <= 0) return;
  size_t n = static_cast<size_t>(count);
  PopTail(mVertexCoords, n);
  if (mHasVertexNormal) PopTail(mVertexNormals, n);
  if (mHasVertexColor) PopTail(mVertexColors, n);
  if (mHasVertexTexCoord) PopTail(mVertexTexCoords, n);
}

void TriMesh::SwapTriangles(int t1, int t2) {
  size_t a = Index(t1), b = Index(t2);
  std::swap(mTriangles.at(a), mTriangles.at(b));
  if (mHasTriangleNormal) std::swap(mTriangleNormals.at(a), mTriangleNormals.at(b));
  // Corner k of one triangle is swapped with corner k of the other, so per-corner values follow
  // their triangles.
  for (size_t k = 0; k < 3; ++k) {
    if (mHasTriangleTexCoord) {
      std::swap(mTriangleTexCoords.at(3 * a + k), mTriangleTexCoords.at(3 * b + k));
    }
    if (mHasTriangleColor) std::swap(mTriangleColors.at(3 * a + k), mTriangleColors.at(3 * b + k));
  }
}

void TriMesh::PopbackTriangles(int count) {
  if (count <= 0) return;
  size_t n = static_cast<size_t>(count);
  // A count above the triangle count pops them all; the popped pointers are deleted before the
  // vector shrinks.
  if (n > mTriangles.size()) n = mTriangles.size();
  for (size_t i = mTriangles.size() - n; i < mTriangles.size(); ++i) delete mTriangles[i];
  mTriangles.resize(mTriangles.size() - n);
  if (mHasTriangleNormal) PopTail(mTriangleNormals, n);
  if (mHasTriangleTexCoord) PopTail(mTriangleTexCoords, 3 * n);
  if (mHasTriangleColor) PopTail(mTriangleColors, 3 * n);
}

void TriMesh::UpdateNormal() {
  size_t vertexCount = mVertexCoords.size();
  // Vertex normals are rebuilt from zero on each call; face normals are only resized, since each
  // is overwritten below.
  mVertexNormals.assign(vertexCount, Vector3(0, 0, 0));
  mHasVertexNormal = true;
  mTriangleNormals.resize(mTriangles.size(), Vector3(0, 0, 0));
  mHasTriangleNormal = true;

  std::vector<size_t> degenerate;
  for (size_t t = 0; t < mTriangles.size(); ++t) {
    const TriangleInfo& tri = *mTriangles[t];
    const Vector3& p0 = mVertexCoords.at(Index(tri.mIndex[0]));
    const Vector3& p1 = mVertexCoords.at(Index(tri.mIndex[1]));
    const Vector3& p2 = mVertexCoords.at(Index(tri.mIndex[2]));
    // The unnormalised cross product is twice the triangle's area in length, so summing it at the
    // corners weights each vertex normal by area: corners (0,0,0), (2,0,0), (0,1,0) add (0,0,2).
    Vector3 c = (p1 - p0).CrossProduct(p2 - p0);
    // The at() reads above have already checked each index against the coordinates, which match
    // the normal array in size, so plain indexing stays in range.
    for (int k = 0; k < 3; ++k) mVertexNormals[Index(tri.mIndex[k])] += c;
    // The value Normalise returns is compared with REAL_TOL; a face at or near zero area is noted
    // and later gets its corners' mean normal.
    if (c.Normalise() < REAL_TOL) degenerate.push_back(t);
    mTriangleNormals[t] = c;
  }

  std::vector<char> valid(vertexCount, 1);
  int invalidCount = 0;
  for (size_t v = 0; v < vertexCount; ++v) {
    // A vertex whose summed normal cancels out, or that no triangle uses, is marked invalid.
    if (mVertexNormals[v].Normalise() < REAL_TOL) {
      valid[v] = 0;
      ++invalidCount;
    }
  }

  // Spread normals from valid to invalid corners until nothing changes.
  while (invalidCount > 0) {
    int lastInvalidCount = invalidCount;
    for (const TriangleInfo* tri : mTriangles) {
      int lastValid = -1;
      bool anyInvalid = false;
      for (int k = 0; k < 3; ++k) {
        if (valid[Index(tri->mIndex[k])]) {
          lastValid = tri->mIndex[k];
        } else {
          anyInvalid = true;
        }
      }
      // Only a triangle with both a valid and an invalid corner acts: its last valid corner's
      // normal goes to every invalid corner, and corners fixed this way count as valid for later
      // triangles in the same pass.
      if (lastValid < 0 || !anyInvalid) continue;
      for (int k = 0; k < 3; ++k) {
        size_t v = Index(tri->mIndex[k]);
        if (!valid[v]) {
          mVertexNormals[v] = mVertexNormals[Index(lastValid)];
          valid[v] = 1;
          --invalidCount;
        }
      }
    }
    RIR_LOG(0) << "UpdateNormal: lastInvalidVertexCount=" << lastInvalidCount
               << " invalidVertexCount=" << invalidCount;
    // A pass that fixes nothing ends the loop, so vertices in no triangle, or only in triangles
    // without a valid corner, keep their invalid normal.
    if (invalidCount == lastInvalidCount) break;
  }

  // Runs after the spreading, so degenerate faces take the sum of their corners' final normals.
  for (size_t t : degenerate) {
    const TriangleInfo& tri = *mTriangles[t];
    Vector3 sum = mVertexNormals[Index(tri.mIndex[0])] + mVertexNormals[Index(tri.mIndex[1])] +
                  mVertexNormals[Index(tri.mIndex[2])];
    sum.Normalise();
    mTriangleNormals[t] = sum;
  }
}

void TriMesh::Clear() {
  for (TriangleInfo* t : mTriangles) delete t;
  // Swapping with an empty vector also releases the capacity, which clear() would keep.
  std::vector<TriangleInfo*>().swap(mTriangles);
  std::vector<Vector3>().swap(mVertexCoords);
  std::vector<Vector3>().swap(mVertexNormals);
  std::vector<Vector3>().swap(mVertexColors);
  std::vector<Vector3>().swap(mVertexTexCoords);
  std::vector<Vector3>().swap(mTriangleNormals);
  std::vector<Vector3>().swap(mTriangleColors);
  std::vector<Vector3>().swap(mTriangleTexCoords);
  // mDefaultColor and mMeshType keep their values.
  mHasVertexNormal = false;
  mHasVertexColor = false;
  mHasVertexTexCoord = false;
  mHasTriangleNormal = false;
  mHasTriangleColor = false;
  mHasTriangleTexCoord = false;
}

Vector3 TriMesh::GetVertexColor(int v) const {
  // With colours off, any index returns mDefaultColor.
  if (!mHasVertexColor) return mDefaultColor;
  return mVertexColors.at(Index(v));
}

// The flag is not checked: the entry must already exist, as SetHasVertexColor(true) ensures.
void TriMesh::SetVertexColor(int v, const Vector3& color) { mVertexColors.at(Index(v)) = color; }

Vector3 TriMesh::GetVertexTexcoord(int v) const { return mVertexTexCoords.at(Index(v)); }

void TriMesh::SetVertexTexcoord(int v, const Vector3& texcoord) {
  mVertexTexCoords.at(Index(v)) = texcoord;
}

Vector3 TriMesh::GetTriangleColor(int t, int k) const {
  if (!mHasTriangleColor) return mDefaultColor;
  // Corner k of triangle t is entry 3t + k, with k expected in 0..2.
  return mTriangleColors.at(3 * Index(t) + Index(k));
}

void TriMesh::SetTriangleColor(int t, int k, const Vector3& color) {
  mTriangleColors.at(3 * Index(t) + Index(k)) = color;
}

Vector3 TriMesh::GetTriangleTexcoord(int t, int k) const {
  return mTriangleTexCoords.at(3 * Index(t) + Index(k));
}

void TriMesh::SetTriangleTexcoord(int t, int k, const Vector3& texcoord) {
  mTriangleTexCoords.at(3 * Index(t) + Index(k)) = texcoord;
}

// Turning a flag off keeps the array's contents; turning it on pads with zeros up to the current
// count.
void TriMesh::SetHasVertexColor(bool on) {
  mHasVertexColor = on;
  if (on) GrowTo(mVertexColors, mVertexCoords.size());
}

void TriMesh::SetHasVertexTexCoord(bool on) {
  mHasVertexTexCoord = on;
  if (on) GrowTo(mVertexTexCoords, mVertexCoords.size());
}

void TriMesh::SetHasTriangleColor(bool on) {
  mHasTriangleColor = on;
  if (on) GrowTo(mTriangleColors, 3 * mTriangles.size());
}

void TriMesh::SetHasTriangleTexCoord(bool on) {
  mHasTriangleTexCoord = on;
  if (on) GrowTo(mTriangleTexCoords, 3 * mTriangles.size());
}

bool TriMesh::HasTriangleColor() const {
  // Colours count only when every triangle has all three.
  return mHasTriangleColor && mTriangleColors.size() == 3 * mTriangles.size();
}

PointCloud* TriMesh::ExtractPointCloud(bool withNormal, bool withColor) const {
  std::vector<Vector3> normals;
  // Stays null when normals were not asked for, or when the mesh has neither a full normal array
  // nor triangles; the cloud then gets none.
  const std::vector<Vector3>* normalList = nullptr;
  if (withNormal) {
    // Stored normals are used only when there is one per vertex.
    if (mHasVertexNormal && mVertexNormals.size() == mVertexCoords.size()) {
      normalList = &mVertexNormals;
    } else if (!mTriangles.empty()) {
      // A cloud must not claim normals it lacks (e.g. an imported STL): compute them on a
      // copy, leaving this mesh as it is.
      TriMesh copy;
      copy.mVertexCoords = mVertexCoords;
      copy.mTriangles.reserve(mTriangles.size());
      // The copy's destructor deletes its own triangles, so they are duplicated, not shared.
      for (const TriangleInfo* t : mTriangles) copy.mTriangles.push_back(new TriangleInfo(*t));
      copy.UpdateNormal();
      // The swap moves the computed normals out before the copy is destroyed.
      normals.swap(copy.mVertexNormals);
      normalList = &normals;
    }
  }
  // The unique_ptr frees the cloud should a later step throw; the caller owns the released
  // pointer.
  std::unique_ptr<PointCloud> cloud(
      new PointCloud(mVertexCoords, normalList, nullptr, nullptr, nullptr, 0, 0));
  if (withColor) {
    cloud->SetHasColor(true);
    for (size_t i = 0; i < mVertexCoords.size(); ++i) {
      // Read through at() whatever the colour flag, so a mesh without a colour per vertex throws
      // here.
      cloud->SetPointColor(static_cast<int>(i), mVertexColors.at(i));
    }
  }
  return cloud.release();
}

void TriMesh::UnifyCoords(double size, double* scale, Vector3* center) {
  // Centres the bounding box on the origin and scales its longest side to size: a box x 0..4, y
  // 0..2, z 0..1 with size 2 gives scale 0.5 and centre (2, 1, 0.5), and x then spans -1..1.
  if (mVertexCoords.empty()) return;
  Vector3 lo = mVertexCoords[0], hi = mVertexCoords[0];
  for (const Vector3& p : mVertexCoords) {
    for (int c = 0; c < 3; ++c) {
      if (p[c] < lo[c]) lo[c] = p[c];
      if (p[c] > hi[c]) hi[c] = p[c];
    }
  }
  Vector3 extent = hi - lo;
  double e = extent.x;
  if (extent.y > e) e = extent.y;
  if (extent.z > e) e = extent.z;
  // An extent within REAL_TOL, as with a single point, or a NaN extent leaves the mesh and both
  // outputs untouched.
  if (!(e > REAL_TOL)) return;
  double s = size / e;
  Vector3 mid = (lo + hi) * 0.5;
  for (Vector3& p : mVertexCoords) p = (p - mid) * s;
  // Either output may be null.
  if (scale) *scale = s;
  if (center) *center = mid;
}

void TriMesh::UnifyCoords(double scale, const Vector3& center) {
  // Applies a given transform, such as the scale and centre the other overload reported; normals
  // need no change, since a positive uniform scale keeps their directions.
  if (!(scale > REAL_TOL)) return;
  for (Vector3& p : mVertexCoords) p = (p - center) * scale;
}

}  // namespace RIR
