#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "geometry/foundation/Vector.h"

namespace RIR {

class IPointCloud;

// Stored points indexed by the cells of a fixed box grid. A point of any cloud but the first
// is accepted only where no indexed point lies within one cell size; a cloud's entries are
// indexed after the whole cloud, so its own points never block each other.
class SumMap {
 public:
  using Key = TripleCoord<unsigned short>;
  using Entry = std::pair<Key, uint32_t>;

  SumMap();
  ~SumMap();
  SumMap(const SumMap&) = delete;
  SumMap& operator=(const SumMap&) = delete;

  bool Init(double interval, const Vector3& boxMin, const Vector3& boxMax);
  void Clear();
  bool AddPoint(const Vector3& point, int cloudId, int pointId, const Vector3* normal,
                const Vector3* color, Entry& entry);
  bool CanInsertToBlock(const Vector3& point, int cloudId, unsigned short x, unsigned short y,
                        unsigned short z) const;
  void AddHashEntities(const std::vector<Entry>& entries);
  uint32_t HashValue(unsigned short x, unsigned short y, unsigned short z) const;
  void AddDetailCoord(const Vector3& v) { mDetailCoords.push_back(v); }
  void ReserveSpace(unsigned int count, bool detail, bool normal);
  int ExtractPointCloud(IPointCloud* pointCloud) const;
  void GetDetailCoords(std::vector<Vector3>& out) const { out = mDetailCoords; }
  void GetCloudIds(std::vector<int>& out) const { out = mCloudIds; }
  void GetPointIds(std::vector<int>& out) const { out = mPointIds; }
  void PrintInfo() const;

  // True once Init has created the buckets.
  bool IsValid() const { return mBucketCount > 0; }
  size_t GetPointCount() const { return mCoords.size(); }
  size_t GetDetailCount() const { return mDetailCoords.size(); }
  const Vector3& GetDetailCoord(size_t i) const { return mDetailCoords[i]; }

  static const int mDeltaX[27];
  static const int mDeltaY[27];
  static const int mDeltaZ[27];

 private:
  double mInterval;
  double mIntervalSquared;
  Vector3 mBoxMin;
  Vector3 mBoxMax;
  uint32_t mBucketCount;
  std::vector<std::multimap<Key, uint32_t>> mBuckets;
  std::vector<Vector3> mCoords;
  std::vector<Vector3> mDetailCoords;
  std::vector<Vector3> mNormals;
  std::vector<Vector3> mColors;
  std::vector<int> mCloudIds;
  std::vector<int> mPointIds;
  int mMaxBlockSize;
};

}  // namespace RIR
