/*
 * Fuses oriented point clouds into a sparse voxel grid of truncated signed distances and extracts
 * a surface cloud from it again. SdfMap keeps one slot per touched cell (running weighted mean of
 * distance, weight and optional colour) and finds slots through an open-addressing table keyed by
 * the packed 16-bit cell coordinates. SignedDistanceFunction samples a band of cells along each
 * point's normal into the map; its ExtractPointCloud then turns zero cells and sign changes
 * between neighbours into points. FitBySDF chains bounding box, imprinting every cloud,
 * extraction, weight filtering and normal recomputation into one call that returns a new cloud.
 */
#include "geometry/depthseq/SignedDistanceFunction.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numeric>

#include "geometry/cloud/PointCloudNormal.h"
#include "geometry/cloud/SamplePointCloud.h"
#include "geometry/foundation/Constants.h"
#include "geometry/foundation/LogSystem.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/PointCloudUtil.h"
#include "geometry/foundation/Services.h"

namespace RIR {

namespace {

// Modulus for HashValue, which only orders the extracted points; the lookup table has its own
// power-of-two size.
constexpr uint32_t kBucketCount = 2560000;

// Scrambles a packed key so that neighbouring cells land far apart in the linear-probing table.
uint64_t Mix(uint64_t v) {
  v += 0x9e3779b97f4a7c15ull;
  v = (v ^ (v >> 30)) * 0xbf58476d1ce4e5b9ull;
  v = (v ^ (v >> 27)) * 0x94d049bb133111ebull;
  return v ^ (v >> 31);
}

}  // namespace

SdfMap::SdfMap()
    : mInterval(0), mBucketCount(kBucketCount), mCellCount(0), mNextCreation(0) {}

SdfMap::~SdfMap() {}

// Puts x, y and z as unsigned 16-bit fields at bits 32, 16 and 0, so that distinct cells give
// distinct keys.
uint64_t SdfMap::Pack(int16_t x, int16_t y, int16_t z) {
  return (static_cast<uint64_t>(static_cast<uint16_t>(x)) << 32) |
         (static_cast<uint64_t>(static_cast<uint16_t>(y)) << 16) |
         static_cast<uint64_t>(static_cast<uint16_t>(z));
}

// Fails without touching the map on an interval below REAL_TOL or NaN; otherwise empties the map
// before taking the new grid.
bool SdfMap::Init(double interval, const Vector3& origin) {
  if (!(interval >= REAL_TOL)) {
    RIR_LOG(1) << "SdfMap::Init: interval < REAL_TOL";
    return false;
  }
  Clear();
  mInterval = interval;
  mOrigin = origin;
  return true;
}

// Keeps the table size and slot arrays for reuse: keys are zeroed (empty) and every slot 0..n-1
// becomes free again, handed out from the highest index down.
void SdfMap::Clear() {
  mInterval = 0;
  mOrigin = Vector3();
  std::fill(mTableKeys.begin(), mTableKeys.end(), 0);
  mCellCount = 0;
  const uint32_t n = static_cast<uint32_t>(mDistances.size());
  mFreeSlots.resize(n);
  std::iota(mFreeSlots.begin(), mFreeSlots.end(), 0u);
}

bool SdfMap::KeyOf(const Vector3& p, int16_t* k) const {
  if (!(mInterval >= REAL_TOL)) return false;
  for (int a = 0; a < 3; ++a) {
    const double f = std::floor((p[a] - mOrigin[a]) / mInterval);
    // Cells beyond the 16-bit range would alias others: refuse them (also NaN).
    if (!(f >= -32768.0 && f <= 32767.0)) return false;
    k[a] = static_cast<int16_t>(f);
  }
  return true;
}

bool SdfMap::InKeyRange(const Vector3& point) const {
  int16_t k[3];
  return KeyOf(point, k);
}

// Taking absolute values makes mirrored cells such as (1,2,3) and (-1,2,-3) share a bucket; the
// value only sorts extraction output.
uint32_t SdfMap::HashValue(int16_t x, int16_t y, int16_t z) const {
  const uint64_t ax = static_cast<uint64_t>(std::abs(static_cast<int32_t>(x)));
  const uint64_t ay = static_cast<uint64_t>(std::abs(static_cast<int32_t>(y)));
  const uint64_t az = static_cast<uint64_t>(std::abs(static_cast<int32_t>(z)));
  return static_cast<uint32_t>(((ax * 73856093ull) ^ (ay * 19349669ull) ^ (az * 83492791ull)) %
                               mBucketCount);
}

// Probes linearly from the mixed key until the key or an empty entry is met; Insert keeps the
// table at most half full, so an empty entry always ends the loop.
int64_t SdfMap::Find(int16_t x, int16_t y, int16_t z) const {
  if (mTableKeys.empty()) return -1;
  // Keys are stored plus one because 0 marks an empty entry and cell (0,0,0) packs to 0.
  const uint64_t key = Pack(x, y, z) + 1;
  const size_t mask = mTableKeys.size() - 1;
  for (size_t i = Mix(key) & mask;; i = (i + 1) & mask) {
    if (mTableKeys[i] == 0) return -1;
    if (mTableKeys[i] == key) return mTableSlots[i];
  }
}

// Callers insert only keys that Find did not locate, so no key appears twice.
void SdfMap::Insert(uint64_t packed, uint32_t slot) {
  // The first insert creates a table of 1024; with 512 cells in 1024 entries the 513th insert
  // doubles it, keeping load at most one half.
  if (static_cast<size_t>(mCellCount + 1) * 2 > mTableKeys.size()) Grow();
  const uint64_t key = packed + 1;
  const size_t mask = mTableKeys.size() - 1;
  size_t i = Mix(key) & mask;
  while (mTableKeys[i] != 0) i = (i + 1) & mask;
  mTableKeys[i] = key;
  mTableSlots[i] = slot;
  ++mCellCount;
}

// Rehashes every stored key into a table twice the size; the size stays a power of two so masking
// by size - 1 replaces a modulus.
void SdfMap::Grow() {
  const size_t size = mTableKeys.empty() ? 1024 : mTableKeys.size() * 2;
  std::vector<uint64_t> keys(size, 0);
  std::vector<uint32_t> slots(size, 0);
  const size_t mask = size - 1;
  for (size_t j = 0; j < mTableKeys.size(); ++j) {
    if (mTableKeys[j] == 0) continue;
    size_t i = Mix(mTableKeys[j]) & mask;
    while (keys[i] != 0) i = (i + 1) & mask;
    keys[i] = mTableKeys[j];
    slots[i] = mTableSlots[j];
  }
  mTableKeys.swap(keys);
  mTableSlots.swap(slots);
}

// False for non-positive or NaN weight or a point without a 16-bit key; otherwise merges the
// sample into its cell or starts a new cell.
bool SdfMap::AddPoint(const Vector3& point, double sdf, double weight, const Vector3* color) {
  // A sample without positive weight would make the mean undefined.
  if (!(weight > 0)) return false;
  int16_t k[3];
  if (!KeyOf(point, k)) return false;
  const int64_t found = Find(k[0], k[1], k[2]);
  if (found >= 0) {
    const size_t s = static_cast<size_t>(found);
    const double W = mWeights[s];
    const double total = W + weight;
    // Weighted mean: a cell at 0.5 with weight 1 taking sdf 0 with weight 1 becomes 0.25 with
    // weight 2.
    mDistances[s] = (sdf * weight + mDistances[s] * W) / total;
    if (color != nullptr) {
      if (mColors.size() < mDistances.size()) mColors.resize(mDistances.size());
      mColors[s] = (mColors[s] * W + *color * weight) / total;
    }
    mWeights[s] = total;
    return true;
  }
  uint32_t slot;
  // Freed slots from Clear are reused before the arrays grow; each new cell gets the next creation
  // number, which Clear does not reset.
  if (mFreeSlots.empty()) {
    slot = static_cast<uint32_t>(mDistances.size());
    mDistances.push_back(sdf);
    mWeights.push_back(weight);
    mCells.push_back(Cell{k[0], k[1], k[2]});
    mCreation.push_back(mNextCreation++);
    if (color != nullptr || !mColors.empty()) mColors.resize(mDistances.size());
  } else {
    slot = mFreeSlots.back();
    mFreeSlots.pop_back();
    mDistances[slot] = sdf;
    mWeights[slot] = weight;
    mCells[slot] = Cell{k[0], k[1], k[2]};
    mCreation[slot] = mNextCreation++;
    if (color != nullptr && mColors.size() < mDistances.size()) mColors.resize(mDistances.size());
  }
  if (color != nullptr) mColors[slot] = *color;
  Insert(Pack(k[0], k[1], k[2]), slot);
  return true;
}

Vector3 SdfMap::Centre(int16_t x, int16_t y, int16_t z) const {
  return mOrigin + Vector3(x + 0.5, y + 0.5, z + 0.5) * mInterval;
}

// Emits one point per occupied cell at most, returns 0, and logs the share of each kind of point.
int SdfMap::ExtractPointCloud(IPointCloud* out, std::vector<double>* weights) const {
  const bool hasColor = !mColors.empty();
  out->SetHasNormal(true);
  out->SetHasColor(hasColor);
  if (weights != nullptr) weights->clear();

  // Occupied slots in bucket order, then creation order within a bucket.
  std::vector<uint32_t> slots;
  slots.reserve(mCellCount);
  for (size_t i = 0; i < mTableKeys.size(); ++i)
    if (mTableKeys[i] != 0) slots.push_back(mTableSlots[i]);
  // Sorting by bucket and creation makes the output order depend on cell coordinates and insertion
  // order rather than on where probing placed each key.
  std::sort(slots.begin(), slots.end(), [&](uint32_t a, uint32_t b) {
    const Cell& ca = mCells[a];
    const Cell& cb = mCells[b];
    const uint32_t ha = HashValue(ca.x, ca.y, ca.z), hb = HashValue(cb.x, cb.y, cb.z);
    if (ha != hb) return ha < hb;
    return mCreation[a] < mCreation[b];
  });

  int zeroAlone = 0, zeroWithNeighbour = 0, axisCount[3] = {0, 0, 0};
  auto emit = [&](const Vector3& p, const Vector3& n, const Vector3& c, double w) {
    out->InsertPoint(p, n);
    if (hasColor) out->SetPointColor(out->GetPointCount() - 1, c);
    if (weights != nullptr) weights->push_back(w);
  };
  for (uint32_t s : slots) {
    const Cell& cell = mCells[s];
    const double d = mDistances[s];
    // A cell that is exactly on the surface is emitted at its centre; its normal comes from the
    // first of the 26 neighbours, in dx, dy, dz order, with a non-zero distance.
    if (std::fabs(d) < REAL_TOL) {
      const Vector3 centre = Centre(cell.x, cell.y, cell.z);
      Vector3 normal;
      bool found = false;
      for (int dx = -1; dx <= 1 && !found; ++dx) {
        for (int dy = -1; dy <= 1 && !found; ++dy) {
          for (int dz = -1; dz <= 1 && !found; ++dz) {
            if (dx == 0 && dy == 0 && dz == 0) continue;
            const int16_t nx = static_cast<int16_t>(cell.x + dx);
            const int16_t ny = static_cast<int16_t>(cell.y + dy);
            const int16_t nz = static_cast<int16_t>(cell.z + dz);
            const int64_t t = Find(nx, ny, nz);
            if (t < 0 || std::fabs(mDistances[t]) < REAL_TOL) continue;
            normal = Centre(nx, ny, nz) - centre;
            normal.Normalise();
            // Positive distances lie behind the surface, so the normal turns away from a positive
            // neighbour and towards a negative one, matching the input normals' direction.
            if (mDistances[t] > 0) normal = -normal;
            found = true;
          }
        }
      }
      // Without such a neighbour the point keeps a default-constructed normal.
      if (found)
        ++zeroWithNeighbour;
      else
        ++zeroAlone;
      emit(centre, normal, hasColor ? mColors[s] : Vector3(), mWeights[s]);
      continue;
    }
    const int16_t k[3] = {cell.x, cell.y, cell.z};
    // Only the +1 neighbour on each axis is checked, so each sign change between two cells is
    // emitted once, by the lower cell, and at most one point per cell.
    for (int axis = 0; axis < 3; ++axis) {
      int16_t nk[3] = {k[0], k[1], k[2]};
      nk[axis] = static_cast<int16_t>(k[axis] + 1);
      const int64_t t = Find(nk[0], nk[1], nk[2]);
      if (t < 0) continue;
      const double e = mDistances[t];
      if (!(std::fabs(e) > REAL_TOL) || !(d * e < 0)) continue;
      const double ws = mWeights[s], wt = mWeights[t];
      // Cell weights more than five times apart stop the search for this cell altogether, so no
      // point comes from a poorly balanced pair.
      if (ws > 5 * wt || ws < 0.2 * wt) break;
      Vector3 p = Centre(cell.x, cell.y, cell.z);
      // Linear interpolation of the zero crossing: d = 0.3, e = -0.1 puts the point 0.3 / 0.4 =
      // 0.75 of the way from this centre to the next.
      p[axis] = mOrigin[axis] + mInterval * (k[axis] + 0.5 + std::fabs(d / (d - e)));
      Vector3 normal;
      // d < 0 means this lower cell is in front, so the normal points down the axis; d > 0 points
      // it up.
      normal[axis] = d < 0 ? -1.0 : 1.0;
      const Vector3 c = hasColor ? (mColors[s] + mColors[t]) * 0.5 : Vector3();
      emit(p, normal, c, MinWeight(ws, wt));
      ++axisCount[axis];
      break;
    }
  }
  if (IsLogLevelWritten(0)) {
    // REAL_TOL keeps the shares defined when nothing was emitted.
    const double total = out->GetPointCount() + REAL_TOL;
    RIR_LOG(0) << "Extract Point Count: " << out->GetPointCount() << " " << zeroAlone / total
               << " " << zeroWithNeighbour / total << " " << axisCount[0] / total << " "
               << axisCount[1] / total << " " << axisCount[2] / total;
  }
  return 0;
}

// The result of Init is not kept; a bad interval or truncateSize leaves a zero interval or
// truncation or no map.
SignedDistanceFunction::SignedDistanceFunction(double interval, const Vector3& origin,
                                               int truncateSize, bool fuseColor)
    : mSdfMap(nullptr),
      mInterval(0),
      mValidMinWeight(0),
      mTruncateSize(0),
      mFuseColor(fuseColor),
      mCloudCount(0) {
  Init(interval, origin, truncateSize, fuseColor);
}

SignedDistanceFunction::~SignedDistanceFunction() { delete mSdfMap; }

// -2 on an interval below REAL_TOL, -3 on a non-positive truncateSize or a failed map Init; an
// existing map is emptied and reused, and mValidMinWeight is not reset.
int SignedDistanceFunction::Init(double interval, const Vector3& origin, int truncateSize,
                                 bool fuseColor) {
  if (!(interval >= REAL_TOL)) {
    RIR_LOG(1) << "SignedDistanceFunction::Init: invalid interval " << interval;
    return -2;
  }
  mInterval = interval;
  if (truncateSize <= 0) {
    RIR_LOG(1) << "SignedDistanceFunction::Init: invalid truncateSize " << truncateSize;
    return -3;
  }
  mTruncateSize = truncateSize;
  mFuseColor = fuseColor;
  if (mSdfMap != nullptr)
    mSdfMap->Clear();
  else
    mSdfMap = new SdfMap;
  if (!mSdfMap->Init(interval, origin)) return -3;
  mCloudCount = 0;
  return 0;
}

// Points whose weight is below mValidMinWeight are skipped; transform moves points and rotates
// normals into the field's frame before sampling.
int SignedDistanceFunction::ImprintPointCloud(const IPointCloud* pointCloud,
                                              const std::vector<double>* weights,
                                              const Matrix4x4* transform) {
  if (pointCloud == nullptr) {
    RIR_LOG(1) << "SignedDistanceFunction::ImprintPointCloud: input pointCloud is NULL";
    return -2;
  }
  if (!pointCloud->HasNormal()) {
    RIR_LOG(1) << "SignedDistanceFunction::ImprintPointCloud: input pointCloud should have "
                  "normal";
    return -2;
  }
  if (mFuseColor && !pointCloud->HasColor()) {
    RIR_LOG(1) << "SignedDistanceFunction::ImprintPointCloud: input pointCloud should have "
                  "color";
    return -2;
  }
  if (mSdfMap == nullptr) {
    RIR_LOG(1) << "SignedDistanceFunction::ImprintPointCloud: SignedDistanceFunction is not "
                  "initialised";
    return -3;
  }
  const int n = pointCloud->GetPointCount();
  if (weights != nullptr && static_cast<int>(weights->size()) < n) {
    RIR_LOG(1) << "SignedDistanceFunction::ImprintPointCloud: weight count " << weights->size()
               << " < pointCount " << n;
    return -2;
  }
  const double startTime = Profiler::GetTime();
  const double h = mInterval;
  const int T = mTruncateSize;
  std::vector<double> band(T + 1);
  // Weights fall with distance from the point: with T = 2 the point itself gets q, cells one step
  // away q/2, two steps away q/3.
  for (int j = 0; j <= T; ++j) band[j] = 1.0 / (j + 1);

  auto pointAt = [&](int i, Vector3& p, Vector3& m) {
    p = pointCloud->GetPointCoord(i);
    m = pointCloud->GetPointNormal(i);
    if (transform != nullptr) {
      p = transform->TransformPoint(p);
      m = transform->RotateVector(m);
    }
  };
  // The whole band of every point must have a cell: the key range is convex, so the two
  // ends of the band decide.
  for (int i = 0; i < n; ++i) {
    const double q = weights ? (*weights)[i] : 1.0;
    if (q < mValidMinWeight) continue;
    Vector3 p, m;
    pointAt(i, p, m);
    if (!mSdfMap->InKeyRange(p + m * (h * T)) || !mSdfMap->InKeyRange(p - m * (h * T)) ||
        !mSdfMap->InKeyRange(p)) {
      RIR_LOG(1) << "SignedDistanceFunction::ImprintPointCloud: point " << i
                 << " lies outside the field's key range";
      return -2;
    }
  }
  // Imprinting starts only after every point passed the range check, so a rejected cloud leaves
  // the map unchanged.
  for (int i = 0; i < n; ++i) {
    const double q = weights ? (*weights)[i] : 1.0;
    if (q < mValidMinWeight) continue;
    Vector3 p, m;
    pointAt(i, p, m);
    Vector3 c;
    const Vector3* cp = nullptr;
    if (mFuseColor) {
      c = pointCloud->GetPointColor(i);
      cp = &c;
    }
    mSdfMap->AddPoint(p, 0, band[0] * q, cp);
    for (int j = 1; j <= T; ++j) {
      // Cells in front of the point (along its normal) get negative distances -j*h and cells
      // behind get +j*h; e.g. h = 0.01, normal +z: z = 0.01 gets -0.01 and z = -0.01 gets +0.01.
      mSdfMap->AddPoint(p + m * (h * j), -j * h, band[j] * q, cp);
      mSdfMap->AddPoint(p - m * (h * j), j * h, band[j] * q, cp);
    }
  }
  // Counts imprinted clouds; extraction divides weights by it.
  ++mCloudCount;
  const double elapsed = Profiler::GetTime() - startTime;
  if (gLogStat && elapsed >= gMinStatTime) {
    RIR_LOG(1) << "SignedDistanceFunction::UpdateFunction time: " << elapsed;
  }
  return 0;
}

// Needs an empty output cloud and at least one imprinted cloud; -2 for a null or non-empty output,
// -3 otherwise.
int SignedDistanceFunction::ExtractPointCloud(IPointCloud* pointCloud,
                                              std::vector<double>* weights) const {
  if (pointCloud == nullptr) {
    RIR_LOG(1) << "SignedDistanceFunction::ExtractPointCloud: input pointCloud is NULL";
    return -2;
  }
  if (pointCloud->GetPointCount() > 0) {
    RIR_LOG(1) << "SignedDistanceFunction::ExtractPointCloud: input pointCloud is not blank";
    return -2;
  }
  if (mSdfMap == nullptr) {
    RIR_LOG(1) << "SignedDistanceFunction::ExtractPointCloud: SignedDistanceFunction is not "
                  "initialised";
    return -3;
  }
  if (mCloudCount < 1) {
    RIR_LOG(1) << "SignedDistanceFunction::ExtractPointCloud: no valid point cloud in sdf";
    return -3;
  }
  const double startTime = Profiler::GetTime();
  mSdfMap->ExtractPointCloud(pointCloud, weights);
  // Turns summed weights into a per-cloud average, so a threshold on them does not scale with the
  // number of clouds.
  if (weights != nullptr)
    for (double& w : *weights) w /= static_cast<double>(mCloudCount);
  const double elapsed = Profiler::GetTime() - startTime;
  if (gLogStat && elapsed >= gMinStatTime) {
    RIR_LOG(1) << "SignedDistanceFunction::ExtractPointCloud time: " << elapsed;
  }
  return 0;
}

// Returns a new cloud the caller owns, or null after logging on any failed check or stage;
// transforms and weightLists, when given, are indexed like cloudList.
PointCloud* FitBySDF(const std::vector<IPointCloud*>& cloudList,
                     const std::vector<Matrix4x4>* transforms,
                     const std::vector<std::vector<double>>* weightLists,
                     const double* validMinWeight, double targetInterval, int truncateSize,
                     bool fuseColor, double credibleRatio, const double* minWeight) {
  if (cloudList.empty()) {
    RIR_LOG(1) << "FitBySDF: cloudList.empty()";
    return nullptr;
  }
  if (!(targetInterval >= REAL_TOL)) {
    RIR_LOG(1) << "FitBySDF: invalid targetInterval " << targetInterval;
    return nullptr;
  }
  if (truncateSize < 1) {
    RIR_LOG(1) << "FitBySDF: invalid truncateSize " << truncateSize;
    return nullptr;
  }
  if (!(credibleRatio <= 1 && credibleRatio >= REAL_TOL)) {
    RIR_LOG(1) << "FitBySDF: invalid credibleRatio " << credibleRatio;
    return nullptr;
  }
  if (weightLists != nullptr && weightLists->size() < cloudList.size()) {
    RIR_LOG(1) << "FitBySDF: weightLists.size() " << weightLists->size() << " < cloudCount "
               << cloudList.size();
    return nullptr;
  }
  const double startTime = Profiler::GetTime();
  Vector3 bmin, bmax;
  int res = CalculatePointCloudListBoundingBox(cloudList, transforms, bmin, bmax);
  if (res != 0) {
    RIR_LOG(1) << "FitBySDF: CalculatePointCloudListBoundingBox failed " << res;
    return nullptr;
  }
  // Centring the grid on the box of all clouds centres the 16-bit key range on the data, so clouds
  // reach at most 32768 cells from the centre per axis.
  SignedDistanceFunction sdf(targetInterval, (bmin + bmax) * 0.5, truncateSize, fuseColor);
  if (validMinWeight != nullptr) sdf.SetValidMinWeight(*validMinWeight);
  for (size_t i = 0; i < cloudList.size(); ++i) {
    res = sdf.ImprintPointCloud(cloudList[i], weightLists ? &(*weightLists)[i] : nullptr,
                                transforms ? &(*transforms)[i] : nullptr);
    if (res != 0) {
      RIR_LOG(1) << "FitBySDF: ImprintPointCloud failed " << res;
      return nullptr;
    }
  }
  // Owned by unique_ptr so every early return frees it; release hands it to the caller only on
  // success.
  std::unique_ptr<PointCloud> cloud(new PointCloud);
  std::vector<double> weights;
  res = sdf.ExtractPointCloud(cloud.get(), &weights);
  if (res != 0) {
    RIR_LOG(1) << "FitBySDF: ExtractPointCloud failed " << res;
    return nullptr;
  }
  // Filters the extracted points by their averaged weights using credibleRatio and minWeight.
  res = ExtractCloudByWeight(cloud.get(), weights, credibleRatio, minWeight, nullptr);
  if (res != 0) {
    RIR_LOG(1) << "FitBySDF: ExtractCloudByWeight failed " << res;
    return nullptr;
  }
  // The extraction gives axis-aligned or neighbour-based normals, so normals are recomputed from
  // the final points.
  res = PointCloudNormal::Update(cloud.get(), nullptr, 9);
  if (res != 0) {
    RIR_LOG(1) << "FitBySDF: Update Normal failed " << res;
    return nullptr;
  }
  const double elapsed = Profiler::GetTime() - startTime;
  if (gLogStat && elapsed >= gMinStatTime) {
    RIR_LOG(1) << "FitBySDF: time: total " << elapsed;
  }
  return cloud.release();
}

}  // namespace RIR
