/*
 * Keeps a flat list of accepted points with their cloud and point ids, optional normals, colours
 * and detail vectors, and indexes them by grid cell in hash buckets of multimaps. Init fixes the
 * grid over a padded box and sizes the buckets. AddPoint tests a point against the indexed points
 * of the 27 cells around it and stores it, but only hands back its index entry, which
 * AddHashEntities files later. ExtractPointCloud copies the stored points out in the order they
 * were accepted.
 */
#include "geometry/depthseq/SumMap.h"

#include <cmath>

#include "geometry/foundation/Constants.h"
#include "geometry/foundation/LogSystem.h"
#include "geometry/foundation/PointCloud.h"

namespace RIR {

// Together the three tables list all 27 offsets of the 3x3x3 block around a cell: the cell itself,
// then the 6 face, 12 edge and 8 corner neighbours.
const int SumMap::mDeltaX[27] = {0, -1, 1, 0, 0,  0, 0,  -1, -1, 1, 1, 0, 0, 0,
                                 0, -1, -1, 1, 1, 1, 1, 1, 1, -1, -1, -1, -1};
const int SumMap::mDeltaY[27] = {0, 0, 0,  -1, 1, 0,  0, -1, 1,  -1, 1,  -1, -1, 1,
                                 1, 0, 0,  0,  0, 1,  1, -1, -1, 1,  1,  -1, -1};
const int SumMap::mDeltaZ[27] = {0, 0,  0, 0, 0,  -1, 1, 0,  0, 0,  0,  -1, 1, -1,
                                 1, -1, 1, -1, 1, 1, -1, 1, -1, 1, -1, 1,  -1};

SumMap::SumMap()
    : mInterval(0.0), mIntervalSquared(0.0), mBucketCount(0), mMaxBlockSize(65535) {}

SumMap::~SumMap() {}

void SumMap::Clear() {
  mInterval = 0.0;
  mIntervalSquared = 0.0;
  mBoxMin = Vector3();
  mBoxMax = Vector3();
  mBucketCount = 0;
  std::vector<std::multimap<Key, uint32_t>>().swap(mBuckets);
  std::vector<Vector3>().swap(mCoords);
  std::vector<Vector3>().swap(mDetailCoords);
  std::vector<Vector3>().swap(mNormals);
  std::vector<Vector3>().swap(mColors);
  std::vector<int>().swap(mCloudIds);
  std::vector<int>().swap(mPointIds);
}

bool SumMap::Init(double interval, const Vector3& boxMin, const Vector3& boxMax) {
  if (interval < REAL_TOL) {
    RIR_LOG(1) << "SumMap::Init: interval < REAL_TOL";
    return false;
  }
  Clear();
  mInterval = interval;
  mIntervalSquared = interval * interval;
  // Padding by one interval (plus REAL_TOL) lets every point of the given box pass AddPoint's
  // range test; keys are then at least 1, so key - 1 never wraps below zero.
  const double margin = interval + REAL_TOL;
  mBoxMin = boxMin - Vector3(margin, margin, margin);
  mBoxMax = boxMax + Vector3(margin, margin, margin);
  const Vector3 s = (mBoxMax - mBoxMin) / interval;
  // Keeping each extent at most mMaxBlockSize cells keeps every cell index within unsigned short.
  if (s.x > mMaxBlockSize || s.y > mMaxBlockSize || s.z > mMaxBlockSize) {
    RIR_LOG(1) << "SumMap::Init: box block size is out of range: " << s.x << " " << s.y << " "
               << s.z << " / " << mMaxBlockSize;
    return false;
  }
  // One bucket per cell, at least 10, capped at 2,560,000: a unit cube at interval 0.01 pads to
  // about 1.02, s is about 102 per axis, giving 103^3 = 1,092,727 buckets.
  if (2560000.0 / (s.x + 1) / (s.y + 1) / (s.z + 1) > 1) {
    const int32_t c = (static_cast<int32_t>(s.x) + 1) * (static_cast<int32_t>(s.y) + 1) *
                      (static_cast<int32_t>(s.z) + 1);
    mBucketCount = c > 10 ? static_cast<uint32_t>(c) : 10u;
  } else {
    mBucketCount = 2560000;
  }
  RIR_LOG(0) << "hash table size = " << mBucketCount;
  mBuckets.resize(mBucketCount);
  return true;
}

uint32_t SumMap::HashValue(unsigned short x, unsigned short y, unsigned short z) const {
  // Each index is multiplied by its own large constant and the three are XORed in 64 bits before
  // the modulo.
  const uint64_t h = (static_cast<uint64_t>(x) * 73856093ULL) ^
                     (static_cast<uint64_t>(y) * 19349669ULL) ^
                     (static_cast<uint64_t>(z) * 83492791ULL);
  return static_cast<uint32_t>(h % mBucketCount);
}

bool SumMap::CanInsertToBlock(const Vector3& point, int cloudId, unsigned short x,
                              unsigned short y, unsigned short z) const {
  // Points of cloud 0 are never tested, so the first cloud is stored whole.
  if (cloudId == 0) return true;
  const std::multimap<Key, uint32_t>& bucket = mBuckets[HashValue(x, y, z)];
  if (bucket.empty()) return true;
  const auto range = bucket.equal_range(Key(x, y, z));
  // A bucket may hold other cells that hashed alike, so only this key's equal_range is scanned;
  // squared distances avoid a square root, and a point exactly one interval away is still
  // rejected.
  for (auto it = range.first; it != range.second; ++it) {
    if ((point - mCoords[it->second]).LengthSquared() <= mIntervalSquared) return false;
  }
  return true;
}

bool SumMap::AddPoint(const Vector3& point, int cloudId, int pointId, const Vector3* normal,
                      const Vector3* color, Entry& entry) {
  const Vector3 lo = point - mBoxMin;
  const Vector3 hi = point + Vector3(mInterval, mInterval, mInterval);
  if (mInterval > lo.x || mInterval > lo.y || mInterval > lo.z || hi.x > mBoxMax.x ||
      hi.y > mBoxMax.y || hi.z > mBoxMax.z) {
    RIR_LOG(0) << "AddPoint: point is out of range";
    return false;
  }
  const Key key(static_cast<unsigned short>(lo.x / mInterval),
                static_cast<unsigned short>(lo.y / mInterval),
                static_cast<unsigned short>(lo.z / mInterval));
  // Cells are one interval wide, so any stored point within one interval of this one lies in its
  // own cell or one of the 26 around it.
  for (int i = 0; i < 27; ++i) {
    if (!CanInsertToBlock(point, cloudId, static_cast<unsigned short>(key.x + mDeltaX[i]),
                          static_cast<unsigned short>(key.y + mDeltaY[i]),
                          static_cast<unsigned short>(key.z + mDeltaZ[i])))
      return false;
  }
  mCoords.push_back(point);
  mCloudIds.push_back(cloudId);
  mPointIds.push_back(pointId);
  // Normals and colours are appended only when given, so their lists match the coordinates only if
  // every call passes them; ExtractPointCloud checks that.
  if (normal) mNormals.push_back(*normal);
  if (color) mColors.push_back(*color);
  entry = Entry(key, static_cast<uint32_t>(mCoords.size() - 1));
  return true;
}

void SumMap::AddHashEntities(const std::vector<Entry>& entries) {
  for (const Entry& e : entries) {
    std::multimap<Key, uint32_t>& bucket = mBuckets[HashValue(e.first.x, e.first.y, e.first.z)];
    // Hinting at upper_bound places the new entry after equal keys, keeping one key's points in
    // the order they were filed.
    bucket.emplace_hint(bucket.upper_bound(e.first), e.first, e.second);
  }
}

void SumMap::ReserveSpace(unsigned int count, bool detail, bool normal) {
  mCoords.reserve(mCoords.size() + count);
  mCloudIds.reserve(mCloudIds.size() + count);
  mPointIds.reserve(mPointIds.size() + count);
  if (detail) mDetailCoords.reserve(mDetailCoords.size() + count);
  if (normal) mNormals.reserve(mNormals.size() + count);
}

int SumMap::ExtractPointCloud(IPointCloud* pointCloud) const {
  if (!pointCloud) {
    RIR_LOG(1) << "ExtractPointCloud: input pointCloud is NULL";
    return -2;
  }
  if (pointCloud->GetPointCount() > 0) {
    RIR_LOG(1) << "ExtractPointCloud: input pointCloud is not blank";
    return -2;
  }
  if (mCoords.empty()) {
    RIR_LOG(1) << "ExtractPointCloud: blank point cloud";
    return 0;
  }
  const size_t n = mCoords.size();
  // Normals, and below colours, are copied only when there is one per stored point.
  if (mNormals.size() == n) {
    pointCloud->SetHasNormal(true);
    for (size_t i = 0; i < n; ++i) pointCloud->InsertPoint(mCoords[i], mNormals[i]);
  } else {
    for (size_t i = 0; i < n; ++i) pointCloud->InsertPoint(mCoords[i]);
  }
  if (mColors.size() == n) {
    pointCloud->SetHasColor(true);
    // Colours are set by index, which matches insertion order because the output started blank.
    for (size_t i = 0; i < n; ++i) pointCloud->SetPointColor(static_cast<int>(i), mColors[i]);
  }
  return 0;
}

void SumMap::PrintInfo() const {
  for (uint32_t i = 0; i < mBucketCount; ++i) {
    RIR_LOG(1) << "table index=" << i << " size=" << mBuckets[i].size();
  }
}

}  // namespace RIR
