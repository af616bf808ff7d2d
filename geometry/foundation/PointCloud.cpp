/*
 * Implements PointCloud as parallel lists indexed by point id: single-precision coordinates,
 * normals, byte colours and, for organised clouds, two maps (mGrid2Point from cell index to point
 * id, -1 for an empty cell, and mPoint2Grid from point id to cell index) with the grid width and
 * height. The flags mHasNormal, mHasColor and mHasGrid decide which lists the operations keep in
 * step with the coordinates. Adding points without a cell drops the grid, while cell removal goes
 * through SwapPoint and then PopbackPoints so both maps stay consistent. Access by id or cell goes
 * through Index and at(), so a bad id throws std::out_of_range.
 */
#include "geometry/foundation/PointCloud.h"

#include <stdexcept>

#include "geometry/foundation/detail/HugePages.h"
#include "geometry/foundation/LogSystem.h"
#include "geometry/foundation/Services.h"

namespace RIR {

namespace {

// Returned by the colour getters while the cloud has no colours; SetDefaultColor replaces it per
// cloud.
const Vector3 kStandardDefaultColor(0.09, 0.48627, 0.69);

size_t Index(int id) {
  // A negative id becomes a huge index, so checked access throws std::out_of_range.
  return static_cast<size_t>(static_cast<long long>(id));
}

template <typename T>
void FreeList(std::vector<T>& v) {
  // Swapping with an empty temporary releases the capacity, which clear() would keep, so dropped
  // lists really free their memory.
  std::vector<T>().swap(v);
}

// Each coordinate is converted to float here, so double input loses precision once stored.
std::vector<Vector3f> Narrow(const std::vector<Vector3>& v) {
  std::vector<Vector3f> out;
  out.reserve(v.size());
  for (const Vector3& p : v) out.push_back(ToVector3f(p));
  return out;
}

}  // namespace

PointCloud::PointCloud()
    : mHasNormal(false),
      mHasColor(false),
      mHasGrid(false),
      mWidth(0),
      mHeight(0),
      mDefaultColor(kStandardDefaultColor) {}

PointCloud::PointCloud(bool hasNormal, bool hasColor, bool hasGridTopology)
    : mHasNormal(hasNormal),
      mHasColor(hasColor),
      mHasGrid(hasGridTopology),
      mWidth(0),
      mHeight(0),
      mDefaultColor(kStandardDefaultColor) {}

// Delegating to the default constructor sets the flags and default colour before Init overwrites
// the content.
PointCloud::PointCloud(const std::vector<Vector3>& coords, const std::vector<Vector3>* normals,
                       const std::vector<Color4>* colors, const std::vector<int>* grid2Point,
                       const std::vector<int>* point2Grid, int width, int height)
    : PointCloud() {
  Init(coords, normals, colors, grid2Point, point2Grid, width, height);
}

PointCloud::PointCloud(const std::vector<Vector3f>& coords, const std::vector<Vector3f>* normals,
                       const std::vector<Color4>* colors, const std::vector<int>* grid2Point,
                       const std::vector<int>* point2Grid, int width, int height)
    : PointCloud() {
  Init(coords, normals, colors, grid2Point, point2Grid, width, height);
}

PointCloud::~PointCloud() {}

void PointCloud::AssignMaps(const std::vector<int>* grid2Point,
                            const std::vector<int>* point2Grid, int width, int height) {
  // The grid is kept only when both maps are given. Width and height are stored either way, so
  // sizes passed with null maps stay readable while the grid flag is false.
  if (grid2Point && point2Grid) {
    mGrid2Point = *grid2Point;
    mPoint2Grid = *point2Grid;
    mHasGrid = true;
  } else {
    FreeList(mGrid2Point);
    FreeList(mPoint2Grid);
    mHasGrid = false;
  }
  mWidth = width;
  mHeight = height;
}

void PointCloud::Init(const std::vector<Vector3>& coords, const std::vector<Vector3>* normals,
                      const std::vector<Color4>* colors, const std::vector<int>* grid2Point,
                      const std::vector<int>* point2Grid, int width, int height) {
  std::vector<Vector3f> narrowNormals;
  if (normals) narrowNormals = Narrow(*normals);
  // The double overload narrows coordinates and normals and forwards to the float Init; colours
  // and maps pass through unchanged.
  Init(Narrow(coords), normals ? &narrowNormals : nullptr, colors, grid2Point, point2Grid, width,
       height);
}

void PointCloud::Init(const std::vector<Vector3f>& coords, const std::vector<Vector3f>* normals,
                      const std::vector<Color4>* colors, const std::vector<int>* grid2Point,
                      const std::vector<int>* point2Grid, int width, int height) {
  // No length check: the flags follow whether a pointer was given, not the sizes of the lists.
  mCoords = coords;
  if (normals) {
    mNormals = *normals;
  } else {
    FreeList(mNormals);
  }
  mHasNormal = normals != nullptr;
  if (colors) {
    mColors = *colors;
  } else {
    FreeList(mColors);
  }
  mHasColor = colors != nullptr;
  AssignMaps(grid2Point, point2Grid, width, height);
}

int PointCloud::GetPointCount() const { return static_cast<int>(mCoords.size()); }

Vector3 PointCloud::GetPointCoord(int id) const { return mCoords.at(Index(id)).ToVector3(); }

void PointCloud::SetPointCoord(int id, const Vector3& coord) {
  mCoords.at(Index(id)) = ToVector3f(coord);
}

bool PointCloud::HasNormal() const { return mHasNormal; }

void PointCloud::SetHasNormal(bool hasNormal) {
  mHasNormal = hasNormal;
  // Enabling pads the normals with default Vector3f values up to the point count; disabling keeps
  // the stored normals.
  if (hasNormal && mNormals.size() < mCoords.size()) mNormals.resize(mCoords.size());
}

Vector3 PointCloud::GetPointNormal(int id) const {
  // The flag is checked before the list, so a cloud without normals gives the zero vector for any
  // id, even one out of range.
  if (!mHasNormal) return Vector3(0, 0, 0);
  return mNormals.at(Index(id)).ToVector3();
}

void PointCloud::SetPointNormal(int id, const Vector3& normal) {
  // The setters do not look at the flag; with normals off the list may be short and at() throws.
  mNormals.at(Index(id)) = ToVector3f(normal);
}

bool PointCloud::HasColor() const { return mHasColor; }

void PointCloud::SetHasColor(bool hasColor) {
  mHasColor = hasColor;
  if (hasColor && mColors.size() < mCoords.size()) mColors.resize(mCoords.size());
}

Vector3 PointCloud::GetPointColor(int id) const {
  if (!mHasColor) return mDefaultColor;
  return Color4::Color4ToVector3(mColors.at(Index(id)));
}

void PointCloud::SetPointColor(int id, const Vector3& color) {
  mColors.at(Index(id)) = Color4::Vector3ToColor4(color);
}

void PointCloud::ResizeAttributesToCount() {
  // New entries are default-constructed, so attributes of newly added points start at that value.
  if (mHasNormal) mNormals.resize(mCoords.size());
  if (mHasColor) mColors.resize(mCoords.size());
}

int PointCloud::InsertPoint(const Vector3& coord) {
  mCoords.push_back(ToVector3f(coord));
  ResizeAttributesToCount();
  // The new point has no cell, so a grid would leave the maps short; the cloud becomes
  // unorganised.
  if (mHasGrid) ClearGridTopologyInfo();
  return GetPointCount() - 1;
}

int PointCloud::InsertPoint(const Vector3& coord, const Vector3& normal) {
  mCoords.push_back(ToVector3f(coord));
  mNormals.push_back(ToVector3f(normal));
  // Only colours are padded here; the normal is appended directly.
  if (mHasColor) mColors.resize(mCoords.size());
  if (mHasGrid) ClearGridTopologyInfo();
  return GetPointCount() - 1;
}

void PointCloud::SwapPoint(int id1, int id2) {
  size_t i = Index(id1), j = Index(id2);
  std::swap(mCoords.at(i), mCoords.at(j));
  if (mHasNormal) std::swap(mNormals.at(i), mNormals.at(j));
  if (mHasColor) std::swap(mColors.at(i), mColors.at(j));
  // The two points exchange cells along with their data. Example: id1 = 0 in cell 5 and id2 = 3 in
  // cell 9 give cell 5 → 3, cell 9 → 0, point 0 → cell 9 and point 3 → cell 5.
  if (mHasGrid) {
    int gi = mPoint2Grid.at(i);
    int gj = mPoint2Grid.at(j);
    mGrid2Point.at(Index(gi)) = id2;
    mGrid2Point.at(Index(gj)) = id1;
    mPoint2Grid.at(i) = gj;
    mPoint2Grid.at(j) = gi;
  }
}

void PointCloud::PopbackPoints(int count) {
  int n = GetPointCount();
  // A count outside 0..n would corrupt the maps; clamp it instead.
  if (count < 0 || count > n) {
    RIR_LOG(1) << "PopbackPoints: invalid count " << count << " pointCount " << n;
    // A negative count is only logged; a count above n is clamped. For example, n = 4 with count 7
    // removes all four points.
    if (count < 0) return;
    count = n;
  }
  if (count == 0) return;
  size_t newCount = static_cast<size_t>(n - count);
  size_t removed = static_cast<size_t>(count);
  mCoords.resize(newCount);
  // Attribute lists shrink by the removed count rather than to newCount, saturating at 0.
  if (mHasNormal) mNormals.resize(mNormals.size() > removed ? mNormals.size() - removed : 0);
  if (mHasColor) mColors.resize(mColors.size() > removed ? mColors.size() - removed : 0);
  if (mHasGrid) {
    // The removed tail points' cells are marked empty before their entries are cut; mGrid2Point
    // keeps its size.
    for (int id = n - 1; id >= static_cast<int>(newCount); --id) {
      mGrid2Point.at(Index(mPoint2Grid.at(Index(id)))) = -1;
    }
    mPoint2Grid.resize(newCount);
  }
}

// Normal and colour flags and the default colour survive, so points inserted later get their
// attributes padded again.
void PointCloud::Clear() {
  FreeList(mCoords);
  FreeList(mNormals);
  FreeList(mColors);
  if (mHasGrid) ClearGridTopologyInfo();
}

void PointCloud::ClearGridTopologyInfo() {
  mHasGrid = false;
  FreeList(mGrid2Point);
  FreeList(mPoint2Grid);
  mWidth = 0;
  mHeight = 0;
}

void PointCloud::ReservePoint(int count) {
  // A negative count throws std::length_error instead of becoming a huge size_t.
  if (count < 0) throw std::length_error("PointCloud::ReservePoint: negative count");
  size_t n = static_cast<size_t>(count);
  detail::ReserveOnHugePages(mCoords, n);
  if (mHasNormal) detail::ReserveOnHugePages(mNormals, n);
  if (mHasColor) detail::ReserveOnHugePages(mColors, n);
}

void PointCloud::SetDefaultColor(const Vector3& color) { mDefaultColor = color; }

PointCloud* PointCloud::GetCopy(bool withNormal, bool withColor, bool withGrid) const {
  // The copy is built by the list constructor, so it carries the standard default colour, not this
  // cloud's. Without withGrid it has no grid and zero sizes.
  return new PointCloud(mCoords, withNormal ? &mNormals : nullptr,
                        withColor ? &mColors : nullptr, withGrid ? &mGrid2Point : nullptr,
                        withGrid ? &mPoint2Grid : nullptr, withGrid ? mWidth : 0,
                        withGrid ? mHeight : 0);
}

void PointCloud::FlipNormal() {
  if (!mHasNormal) return;
  for (Vector3f& n : mNormals) n = -n;
}

void PointCloud::OrientNormalByDir(const Vector3& dir) {
  if (!mHasNormal) return;
  Vector3f d = ToVector3f(dir);
  for (Vector3f& n : mNormals) {
    // Normals whose product n * d is negative are reversed, so all end up on dir's side.
    if (n * d < 0) n = -n;
  }
}

void PointCloud::OrientNormalByCenter(const Vector3& center) {
  if (!mHasNormal) return;
  Vector3f c = ToVector3f(center);
  for (size_t i = 0; i < mCoords.size(); ++i) {
    Vector3f& n = mNormals.at(i);
    // Reverses normals that point toward center; at() makes a normal list shorter than the
    // coordinates throw.
    if ((mCoords[i] - c) * n < 0) n = -n;
  }
}

void PointCloud::UnifyCoords(double size, double* scale, Vector3* center) {
  if (mCoords.empty()) return;
  Vector3f lo = mCoords[0], hi = mCoords[0];
  for (const Vector3f& p : mCoords) {
    for (int c = 0; c < 3; ++c) {
      if (p[c] < lo[c]) lo[c] = p[c];
      if (p[c] > hi[c]) hi[c] = p[c];
    }
  }
  Vector3f extent = hi - lo;
  float largest = extent.x;
  if (extent.y > largest) largest = extent.y;
  if (extent.z > largest) largest = extent.z;
  // A flat or NaN extent leaves the points and both outputs untouched; the outputs are written
  // only on success, for reuse with the second overload.
  if (!(static_cast<double>(largest) > REAL_TOL)) return;
  Vector3f mid = (lo + hi) / 2.0f;
  double s = size / static_cast<double>(largest);
  float sf = static_cast<float>(s);
  for (Vector3f& p : mCoords) p = (p - mid) * sf;
  if (scale) *scale = s;
  if (center) *center = mid.ToVector3();
}

void PointCloud::UnifyCoords(double scale, const Vector3& center) {
  // A scale not above REAL_TOL, or NaN, is ignored.
  if (!(scale > REAL_TOL)) return;
  Vector3f c = ToVector3f(center);
  float s = static_cast<float>(scale);
  for (Vector3f& p : mCoords) p = (p - c) * s;
}

int PointCloud::AppendPointCloud(const PointCloud* other, const Matrix4x4* transform,
                                 const Vector3* color) {
  // The start time is read only when statistics logging is on.
  double start = gLogStat ? Profiler::GetTime() : 0;
  // All checks come before any change, so -2 leaves the cloud unchanged; the grid is cleared only
  // after they pass.
  if (!other) {
    RIR_LOG(1) << "AppendPointCloud: pointCloud == NULL";
    return -2;
  }
  if (color && !mHasColor) {
    RIR_LOG(1) << "AppendPointCloud: invalid input curPointCloud has no color, but appendColor "
                  "!= NULL";
    return -2;
  }
  size_t n = other->mCoords.size();
  if (mHasNormal && other->mNormals.size() != n) {
    RIR_LOG(1) << "AppendPointCloud: invalid input, normal size " << other->mNormals.size()
               << " != coord size " << n;
    return -2;
  }
  // The other cloud's colours are needed only when no fill colour overrides them.
  if (mHasColor && !color && other->mColors.size() != n) {
    RIR_LOG(1) << "AppendPointCloud: invalid input, color size " << other->mColors.size()
               << " != coord size " << n;
    return -2;
  }
  // Appended points get no cell: keeping the grid would leave the maps short, and a later
  // swap, pop or invalidate would fail. The cloud becomes unorganised, as with InsertPoint.
  if (mHasGrid && n > 0) ClearGridTopologyInfo();
  // std::vector::insert must not be given a range from the vector itself, so self-append first
  // copies the cloud and appends the copy.
  if (other == this) {
    PointCloud self(*this);
    return AppendPointCloud(&self, transform, color);
  }
  mCoords.reserve(mCoords.size() + n);
  if (mHasNormal) mNormals.reserve(mNormals.size() + n);
  if (transform) {
    for (size_t i = 0; i < n; ++i) {
      if (mHasNormal) {
        // Normals are only rotated, while points get the full transform including translation.
        mNormals.push_back(ToVector3f(transform->RotateVector(other->mNormals[i].ToVector3())));
      }
      mCoords.push_back(ToVector3f(transform->TransformPoint(other->mCoords[i].ToVector3())));
    }
  } else {
    mCoords.insert(mCoords.end(), other->mCoords.begin(), other->mCoords.end());
    if (mHasNormal) {
      mNormals.insert(mNormals.end(), other->mNormals.begin(), other->mNormals.end());
    }
  }
  if (mHasColor) {
    if (color) {
      // The fill colour is given to all n appended points; the other cloud's colours are then
      // ignored.
      mColors.insert(mColors.end(), n, Color4::Vector3ToColor4(*color));
    } else {
      mColors.insert(mColors.end(), other->mColors.begin(), other->mColors.end());
    }
  }
  if (gLogStat) {
    RIR_LOG(0) << "AppendPointCloud2 time: " << Profiler::GetTime() - start;
  }
  return 0;
}

// Only the combined cell index is checked: with width 4, (5, 0) reads cell 5, which is (1, 1).
int PointCloud::CellPoint(int x, int y) const { return mGrid2Point.at(Index(CellIndex(x, y))); }

void PointCloud::InitGrid(int width, int height) {
  mWidth = width;
  mHeight = height;
  // Every cell starts empty and all points are dropped. The flags stay, so SetGridCoord pads
  // enabled attributes. The size product is computed in size_t.
  mGrid2Point.assign(static_cast<size_t>(width) * static_cast<size_t>(height), -1);
  FreeList(mPoint2Grid);
  mHasGrid = true;
  FreeList(mCoords);
  FreeList(mNormals);
  FreeList(mColors);
}

void PointCloud::RemoveOuterBlankGrids() {
  if (!mHasGrid) return;
  // With no points the grid shrinks to 0 × 0 but stays flagged.
  if (mPoint2Grid.empty()) {
    mWidth = 0;
    mHeight = 0;
    FreeList(mGrid2Point);
    return;
  }
  double start = gLogStat ? Profiler::GetTime() : 0;
  int c0 = mPoint2Grid[0];
  int minX = c0 % mWidth, maxX = minX, minY = c0 / mWidth, maxY = minY;
  for (size_t p = 1; p < mPoint2Grid.size(); ++p) {
    int c = mPoint2Grid[p];
    int x = c % mWidth, y = c / mWidth;
    if (x < minX) {
      minX = x;
    } else if (x > maxX) {
      maxX = x;
    }
    if (y < minY) {
      minY = y;
    } else if (y > maxY) {
      maxY = y;
    }
  }
  int newWidth = maxX - minX + 1;
  int newHeight = maxY - minY + 1;
  mGrid2Point.assign(static_cast<size_t>(newWidth) * static_cast<size_t>(newHeight), -1);
  for (size_t p = 0; p < mPoint2Grid.size(); ++p) {
    int c = mPoint2Grid[p];
    int x = c % mWidth, y = c / mWidth;
    // Cells are renumbered into the bounding box of occupied cells. Example: width 10 with points
    // in cells 23 (3, 2) and 45 (5, 4) gives a 3 × 3 grid where they become cells 0 and 8.
    int nc = (y - minY) * newWidth + (x - minX);
    mPoint2Grid[p] = nc;
    mGrid2Point.at(Index(nc)) = static_cast<int>(p);
  }
  mWidth = newWidth;
  mHeight = newHeight;
  if (gLogStat) {
    double elapsed = Profiler::GetTime() - start;
    if (elapsed >= gMinStatTime) {
      RIR_LOG(1) << "RemoveOuterBlankGrids: time = " << elapsed;
    }
  }
}

bool PointCloud::HasGridTopology() const { return mHasGrid; }
int PointCloud::GetWidth() const { return mWidth; }
int PointCloud::GetHeight() const { return mHeight; }

// A cell outside the grid throws instead of returning false.
bool PointCloud::IsGridValid(int x, int y) const { return CellPoint(x, y) != -1; }

void PointCloud::InvalidateGrid(int x, int y) {
  int p = CellPoint(x, y);
  if (p == -1) return;
  int last = static_cast<int>(mPoint2Grid.size()) - 1;
  // The last point takes over id p, so ids held for it become stale.
  SwapPoint(p, last);
  PopbackPoints(1);
}

int PointCloud::GetGridPointId(int x, int y) const { return CellPoint(x, y); }

void PointCloud::GetPointGridId(int id, int& x, int& y) const {
  int c = mPoint2Grid.at(Index(id));
  // Decodes the cell index with the current width; a point without a map entry throws.
  x = c % mWidth;
  y = c / mWidth;
}

void PointCloud::SetGridCoord(int x, int y, const Vector3& coord) {
  int cell = CellIndex(x, y);
  // The reference stays valid because only other lists grow below; mGrid2Point keeps its size.
  int& entry = mGrid2Point.at(Index(cell));
  if (entry != -1) {
    mCoords.at(Index(entry)) = ToVector3f(coord);
    return;
  }
  // An empty cell gets a new point whose id is the next free one, and the enabled attributes are
  // padded.
  entry = static_cast<int>(mPoint2Grid.size());
  mPoint2Grid.push_back(cell);
  mCoords.push_back(ToVector3f(coord));
  ResizeAttributesToCount();
}

Vector3 PointCloud::GetGridCoord(int x, int y) const {
  return mCoords.at(Index(CellPoint(x, y))).ToVector3();
}

void PointCloud::SetGridNormal(int x, int y, const Vector3& normal) {
  // The cell must hold a point; an empty cell gives -1, which Index turns huge, so at() throws.
  mNormals.at(Index(CellPoint(x, y))) = ToVector3f(normal);
}

Vector3 PointCloud::GetGridNormal(int x, int y) const {
  // The flag is checked first, so a cloud without normals returns zero even for an empty cell.
  if (!mHasNormal) return Vector3(0, 0, 0);
  return mNormals.at(Index(CellPoint(x, y))).ToVector3();
}

void PointCloud::SetGridColor(int x, int y, const Vector3& color) {
  // As with the normals, an empty cell makes at() throw.
  mColors.at(Index(CellPoint(x, y))) = Color4::Vector3ToColor4(color);
}

Vector3 PointCloud::GetGridColor(int x, int y) const {
  // The default colour is returned for any cell, occupied or not, while colours are off.
  if (!mHasColor) return mDefaultColor;
  return Color4::Color4ToVector3(mColors.at(Index(CellPoint(x, y))));
}

}  // namespace RIR
