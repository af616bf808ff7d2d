#pragma once

#include <cstdint>
#include <vector>

#include "geometry/foundation/Matrix4x4.h"
#include "geometry/foundation/Vector.h"

namespace RIR {

class IPointCloud;
class PointCloud;

// Sparse voxel field of weighted mean signed distances (and optionally colours), keyed by
// 16-bit cell coordinates relative to an origin. Extraction visits the cells by hash bucket,
// then in the order they were created within a bucket.
class SdfMap {
 public:
  SdfMap();
  ~SdfMap();
  SdfMap(const SdfMap&) = delete;
  SdfMap& operator=(const SdfMap&) = delete;

  // False (nothing changed) for an interval below REAL_TOL.
  bool Init(double interval, const Vector3& origin);
  // Empties the field; value storage is kept and its slots are handed out again.
  void Clear();
  // False (nothing changed) when the point's cell lies outside the 16-bit key range or the
  // weight is not positive.
  bool AddPoint(const Vector3& point, double sdf, double weight, const Vector3* color);
  // True when every coordinate of the point's cell fits the 16-bit key range.
  bool InKeyRange(const Vector3& point) const;
  uint32_t HashValue(int16_t x, int16_t y, int16_t z) const;
  static double MinWeight(double a, double b) { return a < b ? a : b; }
  // Appends the zero-level points (with normals, and colours when the field has them) to out;
  // weights (optional) is replaced by one weight per appended point. 0.
  int ExtractPointCloud(IPointCloud* out, std::vector<double>* weights) const;

  double GetInterval() const { return mInterval; }
  const Vector3& GetOrigin() const { return mOrigin; }
  int GetCellCount() const { return mCellCount; }
  uint32_t GetBucketCount() const { return mBucketCount; }

 private:
  struct Cell {
    int16_t x, y, z;
  };
  static uint64_t Pack(int16_t x, int16_t y, int16_t z);
  bool KeyOf(const Vector3& p, int16_t* k) const;
  // Slot of a cell, or -1.
  int64_t Find(int16_t x, int16_t y, int16_t z) const;
  void Insert(uint64_t packed, uint32_t slot);
  void Grow();
  Vector3 Centre(int16_t x, int16_t y, int16_t z) const;

  double mInterval;
  Vector3 mOrigin;
  uint32_t mBucketCount;
  // Open-addressing table of packed key + 1 (0 = empty) -> slot.
  std::vector<uint64_t> mTableKeys;
  std::vector<uint32_t> mTableSlots;
  int mCellCount;
  std::vector<double> mDistances;
  std::vector<Vector3> mColors;
  std::vector<double> mWeights;
  // Per slot: its cell and the creation number that orders cells within a bucket.
  std::vector<Cell> mCells;
  std::vector<uint64_t> mCreation;
  uint64_t mNextCreation;
  std::vector<uint32_t> mFreeSlots;
};

// Truncated signed-distance fusion of oriented clouds: each point is written as a band of
// 2 x truncateSize + 1 samples along its normal (negative in front of the point).
class SignedDistanceFunction {
 public:
  SignedDistanceFunction(double interval, const Vector3& origin, int truncateSize,
                         bool fuseColor);
  ~SignedDistanceFunction();
  SignedDistanceFunction(const SignedDistanceFunction&) = delete;
  SignedDistanceFunction& operator=(const SignedDistanceFunction&) = delete;

  // 0; -2 invalid interval; -3 invalid truncate size or map failure.
  int Init(double interval, const Vector3& origin, int truncateSize, bool fuseColor);
  // weights (optional) holds one weight per point; points below the valid minimum weight are
  // skipped. 0; -2 invalid input (null cloud, no normals, missing colours, short weight
  // list, or a point whose band leaves the field's key range, in which case nothing is
  // imprinted); -3 not initialised.
  int ImprintPointCloud(const IPointCloud* pointCloud, const std::vector<double>* weights,
                        const Matrix4x4* transform);
  // Into a blank cloud; weights are divided by the number of imprinted clouds.
  // 0; -2 null or non-blank output; -3 not initialised or nothing imprinted.
  int ExtractPointCloud(IPointCloud* pointCloud, std::vector<double>* weights) const;

  void SetValidMinWeight(double w) { mValidMinWeight = w; }
  int GetCloudCount() const { return mCloudCount; }
  const SdfMap* GetMap() const { return mSdfMap; }

 private:
  SdfMap* mSdfMap;
  double mInterval;
  double mValidMinWeight;
  int mTruncateSize;
  bool mFuseColor;
  int mCloudCount;
};

// Fuses registered clouds through one signed-distance field centred on their joint box,
// keeps the share credibleRatio of the points by weight and re-estimates the normals. A new
// cloud owned by the caller, or null (with a log line).
PointCloud* FitBySDF(const std::vector<IPointCloud*>& cloudList,
                     const std::vector<Matrix4x4>* transforms,
                     const std::vector<std::vector<double>>* weightLists,
                     const double* validMinWeight, double targetInterval, int truncateSize,
                     bool fuseColor, double credibleRatio, const double* minWeight);

}  // namespace RIR
