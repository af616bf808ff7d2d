/*
 * Tests for the voxel map FuseMap and the fuser FusePointCloud built on it. They check results
 * against hand-worked means, against a std::map voxelisation, and against reference maps filled
 * one AddPoint at a time. MakeCloud builds the inputs. ForwardingCloud hides a PointCloud behind
 * the bare interface so that the fuser's generic read path runs. ExpectSameMap then demands the
 * two results agree bit for bit. Each FusePointCloud must be constructed or Init-ed with a usable
 * interval before UpdateFuseFunction, Merge or ExtractPointCloud succeed; otherwise they return
 * error codes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <tuple>
#include <vector>

#include "geometry/cloud/FuseMap.h"
#include "geometry/cloud/FusePointCloud.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/Services.h"
#include "geometry/testsupport/LogCapture.h"

using RIR::testsupport::LogCapture;

using RIR::FuseMap;
using RIR::FusePointCloud;
using RIR::PointCloud;
using RIR::Vector3;

namespace {

// Absolute tolerance on each component; the default 1e-12 expects exact arithmetic up to rounding,
// and a tolerance of 0 demands equal values.
void ExpectNear(const Vector3& a, const Vector3& b, double tol = 1e-12) {
  EXPECT_NEAR(a.x, b.x, tol);
  EXPECT_NEAR(a.y, b.y, tol);
  EXPECT_NEAR(a.z, b.z, tol);
}

// A cloud of the given points (with the given normals and colours when not empty).
PointCloud MakeCloud(const std::vector<Vector3>& points, const std::vector<Vector3>& normals = {},
                     const std::vector<Vector3>& colors = {}) {
  // Normals and colours are switched on only when their vectors are not empty, and when given they
  // need one entry per point since they are indexed by i.
  PointCloud cloud(!normals.empty(), !colors.empty(), false);
  for (size_t i = 0; i < points.size(); ++i) {
    if (normals.empty()) {
      cloud.InsertPoint(points[i]);
    } else {
      cloud.InsertPoint(points[i], normals[i]);
    }
    // Uses the loop index as the point id, which relies on the fresh cloud numbering its points in
    // insertion order from 0.
    if (!colors.empty()) cloud.SetPointColor(static_cast<int>(i), colors[i]);
  }
  return cloud;
}

// Any other implementation of the interface: the fuser reads it point by point.
class ForwardingCloud : public RIR::IPointCloud {
 public:
  explicit ForwardingCloud(const PointCloud& cloud) : mCloud(cloud) {}
  int GetPointCount() const override { return mCloud.GetPointCount(); }
  Vector3 GetPointCoord(int id) const override { return mCloud.GetPointCoord(id); }
  void SetPointCoord(int, const Vector3&) override {}
  bool HasNormal() const override { return mCloud.HasNormal(); }
  void SetHasNormal(bool) override {}
  Vector3 GetPointNormal(int id) const override { return mCloud.GetPointNormal(id); }
  void SetPointNormal(int, const Vector3&) override {}
  bool HasColor() const override { return mCloud.HasColor(); }
  void SetHasColor(bool) override {}
  Vector3 GetPointColor(int id) const override { return mCloud.GetPointColor(id); }
  void SetPointColor(int, const Vector3&) override {}
  int InsertPoint(const Vector3&) override { return -1; }
  int InsertPoint(const Vector3&, const Vector3&) override { return -1; }
  void SwapPoint(int, int) override {}
  void PopbackPoints(int) override {}
  void Clear() override {}

 private:
  const PointCloud& mCloud;
};

// Byte comparison rather than ==, so 0.0 and -0.0 differ and NaNs with identical bits compare
// equal; this is what makes the comparisons bit for bit.
bool SameBits(const Vector3& a, const Vector3& b) { return std::memcmp(&a, &b, sizeof(Vector3)) == 0; }

// Both maps hold the same voxels in the same order, bit for bit.
void ExpectSameMap(const FuseMap& map, const FuseMap& ref) {
  // The ASSERTs on count and flags stop the check before the per-voxel loop could index past the
  // shorter map.
  EXPECT_EQ(map.GetSkippedPointCount(), ref.GetSkippedPointCount());
  ASSERT_EQ(map.GetVoxelCount(), ref.GetVoxelCount());
  ASSERT_EQ(map.HasNormal(), ref.HasNormal());
  ASSERT_EQ(map.HasColor(), ref.HasColor());
  // Vector equality on doubles is exact, so weights must match to the last bit as well.
  EXPECT_EQ(map.GetVoxelWeights(), ref.GetVoxelWeights());
  EXPECT_EQ(map.GetVoxelCloudIds(), ref.GetVoxelCloudIds());
  for (int v = 0; v < map.GetVoxelCount(); ++v) {
    ASSERT_TRUE(SameBits(map.GetVoxelPoint(v), ref.GetVoxelPoint(v))) << v;
    // Normals too when the map does not keep them (both hold zeros then).
    ASSERT_TRUE(SameBits(map.GetVoxelNormal(v), ref.GetVoxelNormal(v))) << v;
    // Colour values and locks are read only when the map keeps colours; otherwise the colour
    // arrays are not indexed.
    if (map.HasColor()) {
      ASSERT_TRUE(SameBits(map.GetVoxelColors()[v], ref.GetVoxelColors()[v])) << v;
      ASSERT_EQ(map.IsVoxelColorLocked(v), ref.IsVoxelColorLocked(v)) << v;
    }
  }
}

}  // namespace

TEST(FuseMap, WeightedMeanOfPointsAndNormals) {
  FuseMap map;
  ASSERT_TRUE(map.Init(1.0, Vector3(0, 0, 0)));
  Vector3 n1(1, 0, 0), n2(0, 1, 0);
  // AddPoint takes the point, its weight, an optional normal, an optional colour, a cloud id and a
  // lock flag, the order used throughout these tests.
  map.AddPoint(Vector3(0.1, 0.2, 0.3), 1.0, &n1, nullptr, 0, false);
  map.AddPoint(Vector3(0.5, 0.6, 0.7), 3.0, &n2, nullptr, 0, false);
  ASSERT_EQ(map.GetVoxelCount(), 1);
  // Both points floor to key (0,0,0). Worked: (0.1,0.2,0.3)·1 + (0.5,0.6,0.7)·3 = (1.6,2.0,2.4),
  // divided by the total weight 4 gives (0.4,0.5,0.6).
  ExpectNear(map.GetVoxelPoint(0), (Vector3(0.1, 0.2, 0.3) + Vector3(0.5, 0.6, 0.7) * 3) / 4);
  EXPECT_DOUBLE_EQ(map.GetVoxelWeight(0), 4.0);
  // The stored normal is the weighted mean, not unit length: (1·1 + 0·3)/4 = 0.25 and (0·1 +
  // 1·3)/4 = 0.75.
  ExpectNear(map.GetVoxelNormal(0), Vector3(0.25, 0.75, 0));

  PointCloud out;
  std::vector<double> weights;
  std::vector<int> ids{7};
  // Ratio 1.0 keeps every voxel; the returned normal is the stored mean scaled to unit length.
  ASSERT_EQ(map.ExtractPointCloud(&out, &weights, &ids, 1.0), 0);
  ASSERT_EQ(out.GetPointCount(), 1);
  ASSERT_TRUE(out.HasNormal());
  Vector3 unit(0.25, 0.75, 0);
  unit.Normalise();
  ExpectNear(out.GetPointNormal(0), unit, 1e-6);
  EXPECT_EQ(weights, std::vector<double>{4.0});
  // ids starts with one stale entry, so the check shows extraction clears the list rather than
  // just leaving it untouched.
  EXPECT_TRUE(ids.empty());  // no colours fused, so no cloud ids
  EXPECT_FALSE(out.HasColor());
}

TEST(FuseMap, VoxelKeysFloorAndWrapToSixteenBits) {
  FuseMap map;
  ASSERT_TRUE(map.Init(1.0, Vector3(0, 0, 0)));
  struct Case {
    double t;
    short key;
  } cases[] = {{2.0, 2}, {-0.5, -1}, {0.999, 0}, {-1.0, -1}, {32767.5, 32767},
               {32768.0, -32768}, {-32768.0, -32768}, {65536.0 + 3.5, 3}, {3e9, 24064}};
  for (const Case& c : cases) {
    FuseMap::Key key;
    ASSERT_TRUE(map.ComputeKey(Vector3(c.t, 0, 0), key)) << c.t;
    EXPECT_EQ(key.x, c.key) << c.t;
  }

  // 32768 and -32768 are one voxel.
  map.AddPoint(Vector3(32768.2, 0, 0), 1.0, nullptr, nullptr, 0, false);
  map.AddPoint(Vector3(-32767.8, 0, 0), 1.0, nullptr, nullptr, 0, false);
  EXPECT_EQ(map.GetVoxelCount(), 1);
}

TEST(FuseMap, KeysDifferingInSignShareABucketButNotAVoxel) {
  FuseMap map;
  // A default-constructed map already reports its bucket count, before any Init.
  EXPECT_EQ(map.GetBucketCount(), 2560000u);
  // The hash is taken over the key magnitudes, so a sign flip in any coordinate leaves the bucket
  // unchanged.
  EXPECT_EQ(map.HashValue(1, 2, 3), map.HashValue(-1, 2, 3));
  // The expected value spells out the hash: each magnitude times its own constant, the three
  // products combined with XOR, then taken modulo the bucket count.
  EXPECT_EQ(map.HashValue(1, 2, 3), (73856093ull ^ (2 * 19349669ull) ^ (3 * 83492791ull)) % 2560000);
  EXPECT_EQ(map.HashValue(-32768, 0, 0), (32768ull * 73856093ull) % 2560000);
  ASSERT_TRUE(map.Init(1.0, Vector3(0, 0, 0)));
  // Keys (1,2,3) and (−1,2,3) share a bucket, yet the map must keep them as two voxels, so voxel
  // lookup compares the full signed key.
  map.AddPoint(Vector3(1.5, 2.5, 3.5), 1.0, nullptr, nullptr, 0, false);
  map.AddPoint(Vector3(-0.5, 2.5, 3.5), 1.0, nullptr, nullptr, 0, false);
  EXPECT_EQ(map.GetVoxelCount(), 2);
}

TEST(FuseMap, ColourLockAndPerCloudBlending) {
  FuseMap map;
  ASSERT_TRUE(map.Init(1.0, Vector3(0, 0, 0)));
  const Vector3 red(1, 0, 0), green(0, 1, 0), blue(0, 0, 1);
  const Vector3 p(0.5, 0.5, 0.5);
  // A locked colour fixes the voxel's colour and cloud id at the first point.
  map.AddPoint(p, 1.0, nullptr, &red, 0, true);
  ExpectNear(map.GetVoxelColors()[0], red);
  EXPECT_EQ(map.GetVoxelCloudIds()[0], 0);
  EXPECT_TRUE(map.IsVoxelColorLocked(0));
  // Neither a different cloud, the same cloud, nor a later locked point changes a locked colour,
  // while the weight still grows to 4.
  map.AddPoint(p, 1.0, nullptr, &green, 1, false);
  map.AddPoint(p, 1.0, nullptr, &blue, 0, false);
  map.AddPoint(p, 1.0, nullptr, &green, 5, true);  // a later lock does not take over either
  ExpectNear(map.GetVoxelColors()[0], red);
  EXPECT_EQ(map.GetVoxelCloudIds()[0], 0);
  EXPECT_DOUBLE_EQ(map.GetVoxelWeight(0), 4.0);

  // Unlocked: cloud 2 blends with its own colours, ignores cloud 3, and a lock takes over.
  const Vector3 q(5.5, 0.5, 0.5);
  // The first colour sets the voxel's cloud id to 2.
  map.AddPoint(q, 1.0, nullptr, &red, 2, false);
  map.AddPoint(q, 3.0, nullptr, &blue, 2, false);
  // Cloud 2 blends its own colours by weight: red·1 + blue·3 over 4 gives (0.25, 0, 0.75). Green
  // from cloud 3 has a different id and is left out.
  map.AddPoint(q, 1.0, nullptr, &green, 3, false);
  ExpectNear(map.GetVoxelColors()[1], Vector3(0.25, 0, 0.75));
  EXPECT_EQ(map.GetVoxelCloudIds()[1], 2);
  EXPECT_FALSE(map.IsVoxelColorLocked(1));
  // A locked point replaces an unlocked colour outright and takes over the cloud id.
  map.AddPoint(q, 1.0, nullptr, &green, 4, true);
  ExpectNear(map.GetVoxelColors()[1], green);
  EXPECT_EQ(map.GetVoxelCloudIds()[1], 4);
  EXPECT_TRUE(map.IsVoxelColorLocked(1));
}

TEST(FuseMap, ExtractionByCredibleRatio) {
  FuseMap map;
  ASSERT_TRUE(map.Init(1.0, Vector3(0, 0, 0)));
  // 100 voxels of distinct weights, created in an order unlike their weights.
  const Vector3 color(0.2, 0.4, 0.6);
  for (int i = 0; i < 100; ++i) {
    // Since 37 and 100 share no factor, i·37 mod 100 visits 0 to 99 once each, so the weights are
    // exactly 1 to 100 in shuffled order.
    const double w = (i * 37) % 100 + 1;
    map.AddPoint(Vector3(i + 0.5, 0.5, 0.5), w, nullptr, &color, i, false);
  }
  PointCloud all;
  std::vector<double> weights;
  std::vector<int> ids;
  ASSERT_EQ(map.ExtractPointCloud(&all, &weights, &ids, 1.0), 0);
  ASSERT_EQ(all.GetPointCount(), 100);
  // With ratio 1 the extracted weights and ids equal the map's arrays, in voxel creation order.
  EXPECT_EQ(weights, map.GetVoxelWeights());
  EXPECT_EQ(ids, map.GetVoxelCloudIds());
  for (int i = 0; i < 100; ++i) ExpectNear(all.GetPointCoord(i), Vector3(i + 0.5, 0.5, 0.5), 1e-6);
  ASSERT_TRUE(all.HasColor());
  // Colours come back only within 0.003 of the input, not exactly.
  ExpectNear(all.GetPointColor(42), color, 0.003);

  PointCloud heavy;
  ASSERT_EQ(map.ExtractPointCloud(&heavy, &weights, &ids, 0.9), 0);
  // Ratio 0.9 over 100 voxels keeps weights 10 through 100, 91 voxels; the cut weight 10 itself
  // survives.
  ASSERT_EQ(heavy.GetPointCount(), 91);
  ASSERT_EQ(weights.size(), 91u);
  ASSERT_EQ(ids.size(), 91u);
  // The nine lightest (weights 1..9) are gone; the rest keep creation order.
  int j = 0;
  for (int i = 0; i < 100; ++i) {
    const double w = (i * 37) % 100 + 1;
    if (w < 10) continue;
    ExpectNear(heavy.GetPointCoord(j), Vector3(i + 0.5, 0.5, 0.5), 1e-6);
    EXPECT_EQ(weights[j], w);
    EXPECT_EQ(ids[j], i);
    ++j;
  }

  // Ties at the threshold are all kept.
  FuseMap ties;
  ASSERT_TRUE(ties.Init(1.0, Vector3(0, 0, 0)));
  // Points on integer x floor to four separate voxels with weights 1, 2, 2, 2.
  for (int i = 0; i < 4; ++i) ties.AddPoint(Vector3(i, 0, 0), i == 0 ? 1.0 : 2.0, nullptr, nullptr, 0, false);
  PointCloud tied;
  // At ratio 0.5 the cut falls on weight 2, and all three voxels of weight 2 are kept. The weight
  // output may be null.
  ASSERT_EQ(ties.ExtractPointCloud(&tied, nullptr, &ids, 0.5), 0);
  EXPECT_EQ(tied.GetPointCount(), 3);
  EXPECT_TRUE(ids.empty());
}

TEST(FuseMap, ExtractionRejectsBadInput) {
  FuseMap map;
  ASSERT_TRUE(map.Init(1.0, Vector3(0, 0, 0)));
  PointCloud out;
  // −3 means there are no voxels; this is checked on the empty map before any ratio or output
  // checks are reached.
  EXPECT_EQ(map.ExtractPointCloud(&out, nullptr, nullptr, 1.0), -3);  // no voxel
  map.AddPoint(Vector3(0, 0, 0), 1.0, nullptr, nullptr, 0, false);
  // The ratio must lie above a small positive floor and not exceed 1. 1e−16 is refused while 1e−15
  // (below) is accepted; NaN is refused too.
  for (double ratio : {0.0, 1e-16, 1.5, -0.1, std::nan("")}) {
    EXPECT_EQ(map.ExtractPointCloud(&out, nullptr, nullptr, ratio), -2) << ratio;
  }
  // A null output cloud, or one that already holds points, also gives −2. The refused cloud keeps
  // its point, so nothing is written on failure.
  EXPECT_EQ(map.ExtractPointCloud(nullptr, nullptr, nullptr, 1.0), -2);
  PointCloud notBlank;
  notBlank.InsertPoint(Vector3(1, 1, 1));
  EXPECT_EQ(map.ExtractPointCloud(&notBlank, nullptr, nullptr, 1.0), -2);
  EXPECT_EQ(notBlank.GetPointCount(), 1);
  EXPECT_EQ(map.ExtractPointCloud(&out, nullptr, nullptr, 1e-15), 0);
}

TEST(FuseMap, InitRejectsBadIntervalAndKeepsTheMap) {
  FuseMap map;
  ASSERT_TRUE(map.Init(0.5, Vector3(1, 2, 3)));
  map.AddPoint(Vector3(1, 2, 3), 1.0, nullptr, nullptr, 0, false);
  // Intervals that are zero, tiny, negative, NaN or infinite are refused.
  for (double interval : {0.0, 1e-16, -1.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
    EXPECT_FALSE(map.Init(interval, Vector3(0, 0, 0))) << interval;
  }
  // A refused Init leaves interval, origin and voxels exactly as they were.
  EXPECT_EQ(map.GetInterval(), 0.5);
  ExpectNear(map.GetOrigin(), Vector3(1, 2, 3));
  EXPECT_EQ(map.GetVoxelCount(), 1);

  // Clear keeps the lookup table for reuse; Init starts afresh.
  const size_t capacity = map.GetTableCapacity();
  EXPECT_GT(capacity, 0u);
  // A successful Init empties the voxels but reuses the lookup table, whose capacity stays the
  // same.
  ASSERT_TRUE(map.Init(1.0, Vector3(0, 0, 0)));
  EXPECT_EQ(map.GetVoxelCount(), 0);
  EXPECT_EQ(map.GetTableCapacity(), capacity);
}

TEST(FuseMap, PointsWithoutAVoxelAreSkippedAndCounted) {
  FuseMap map;
  // At interval 1e−3, 1e300 scales to about 1e303, far past any integer range, so it gets no voxel
  // just like NaN and the infinities.
  ASSERT_TRUE(map.Init(1e-3, Vector3(0, 0, 0)));
  const double inf = std::numeric_limits<double>::infinity();
  const Vector3 bad[] = {Vector3(std::nan(""), 0, 0), Vector3(0, inf, 0), Vector3(0, 0, -inf),
                         Vector3(1e300, 0, 0)};
  for (const Vector3& p : bad) map.AddPoint(p, 1.0, nullptr, nullptr, 0, false);
  map.AddPoint(Vector3(0.5, 0.5, 0.5), 1.0, nullptr, nullptr, 0, false);
  EXPECT_EQ(map.GetSkippedPointCount(), 4);
  EXPECT_EQ(map.GetVoxelCount(), 1);
  // AddPoint before any Init has no interval to form a key with.
  FuseMap fresh;
  // A map without Init counts the point as skipped instead of creating a voxel.
  fresh.AddPoint(Vector3(0, 0, 0), 1.0, nullptr, nullptr, 0, false);
  EXPECT_EQ(fresh.GetVoxelCount(), 0);
  EXPECT_EQ(fresh.GetSkippedPointCount(), 1);
}

// The compact table against a plain ordered map over the same keys: same voxels, same
// creation order, same means, through many table growths.
TEST(FuseMap, MatchesReferenceVoxelisation) {
  FuseMap map;
  const double interval = 0.01;
  ASSERT_TRUE(map.Init(interval, Vector3(-1, -1, -1)));
  RIR::RirRand rand(7);
  // The reference keys are 64-bit floors of (p − origin)/interval. Each maps to its index in sums,
  // so that index order is the order of voxel creation.
  std::map<std::tuple<long long, long long, long long>, int> ref;
  std::vector<Vector3> sums;
  std::vector<int> counts;
  for (int i = 0; i < 60000; ++i) {
    // x and y span at most 0.8 and z at most 0.05 above the origin at −1, so keys stay within a
    // few hundred of each other and none wraps at sixteen bits.
    Vector3 p(rand.GetRand() / 32767.0 * 0.8, rand.GetRand() / 32767.0 * 0.8,
              rand.GetRand() / 32767.0 * 0.05);
    map.AddPoint(p, 1.0, nullptr, nullptr, 0, false);
    auto key = std::make_tuple(static_cast<long long>(std::floor((p.x + 1) / interval)),
                               static_cast<long long>(std::floor((p.y + 1) / interval)),
                               static_cast<long long>(std::floor((p.z + 1) / interval)));
    auto it = ref.find(key);
    if (it == ref.end()) {
      // A new key takes the next index, mirroring how the map appends voxels.
      ref.emplace(key, static_cast<int>(sums.size()));
      sums.push_back(p);
      counts.push_back(1);
    } else {
      sums[it->second] += p;
      ++counts[it->second];
    }
  }
  ASSERT_EQ(map.GetVoxelCount(), static_cast<int>(sums.size()));
  for (size_t v = 0; v < sums.size(); ++v) {
    // With unit weights the map's weighted mean equals sum/count and its weight equals the count.
    ExpectNear(map.GetVoxelPoint(v), sums[v] / counts[v], 1e-9);
    ASSERT_EQ(map.GetVoxelWeight(v), counts[v]);
  }
  // Memory follows the occupied voxels: at most four slots per voxel.
  EXPECT_LE(map.GetTableCapacity(), 4 * sums.size());
}

TEST(FusePointCloud, LifecycleAndFailures) {
  PointCloud cloud = MakeCloud({Vector3(0, 0, 0)});
  FusePointCloud none;
  // −5 means the fuser has no usable map; a default-constructed fuser gives it for both update and
  // extraction.
  EXPECT_EQ(none.UpdateFuseFunction(&cloud, nullptr, nullptr, 0, false), -5);
  EXPECT_EQ(none.ExtractPointCloud(&cloud, nullptr, nullptr, 1.0), -5);
  // Merge into an uninitialised fuser reports −3 rather than −5.
  EXPECT_EQ(none.Merge(none, nullptr), -3);

  // The constructor arguments are the interval, the origin, whether normals are fused and whether
  // colours are fused.
  FusePointCloud fuser(0.1, Vector3(0, 0, 0), true, false);
  // The cast picks the IPointCloud overload for the null test.
  EXPECT_EQ(fuser.UpdateFuseFunction(static_cast<const RIR::IPointCloud*>(nullptr), nullptr,
                                     nullptr, 0, false), -2);
  // A fuser that fuses normals refuses a cloud without them.
  EXPECT_EQ(fuser.UpdateFuseFunction(&cloud, nullptr, nullptr, 0, false), -2);  // no normals

  // An empty cloud is accepted but not counted.
  PointCloud empty(true, false, false);
  // An empty cloud succeeds without changing the cloud count, and it creates no voxel, so the
  // extraction below still finds none.
  EXPECT_EQ(fuser.UpdateFuseFunction(&empty, nullptr, nullptr, 0, false), 0);
  EXPECT_EQ(fuser.GetCloudCount(), 0);
  PointCloud out;
  EXPECT_EQ(fuser.ExtractPointCloud(&out, nullptr, nullptr, 1.0), -3);

  PointCloud withNormal = MakeCloud({Vector3(0, 0, 0)}, {Vector3(0, 0, 1)});
  EXPECT_EQ(fuser.UpdateFuseFunction(&withNormal, nullptr, nullptr, 0, false), 0);
  EXPECT_EQ(fuser.GetCloudCount(), 1);
  fuser.Clear();
  // Clear drops the map entirely and resets the count; updates then fail with −5 until Init
  // supplies a map again.
  EXPECT_EQ(fuser.GetFuseMap(), nullptr);
  EXPECT_EQ(fuser.GetCloudCount(), 0);
  EXPECT_EQ(fuser.UpdateFuseFunction(&withNormal, nullptr, nullptr, 0, false), -5);
  fuser.Init(0.1, Vector3(0, 0, 0), true, false);
  EXPECT_EQ(fuser.UpdateFuseFunction(&withNormal, nullptr, nullptr, 0, false), 0);
  EXPECT_EQ(fuser.ExtractPointCloud(&out, nullptr, nullptr, 1.0), 0);
  EXPECT_EQ(out.GetPointCount(), 1);
}

TEST(FusePointCloud, InvalidIntervalMakesTheFuserUnusable) {
  PointCloud cloud = MakeCloud({Vector3(0, 0, 0), Vector3(1, 1, 1)});
  // Interval 0 leaves a map that exists, so GetFuseMap is not null, but it is empty, and updates
  // report −5.
  FusePointCloud fresh(0.0, Vector3(0, 0, 0), false, false);
  EXPECT_EQ(fresh.UpdateFuseFunction(&cloud, nullptr, nullptr, 0, false), -5);
  EXPECT_EQ(fresh.GetFuseMap()->GetVoxelCount(), 0);

  // A failed re-Init of a used fuser must not keep fusing into the old voxels.
  FusePointCloud used(0.5, Vector3(0, 0, 0), false, false);
  ASSERT_EQ(used.UpdateFuseFunction(&cloud, nullptr, nullptr, 0, false), 0);
  // Init with an unusable interval still empties the voxels and the cloud count, and the fuser
  // then refuses further updates.
  used.Init(1e-20, Vector3(0, 0, 0), false, false);
  EXPECT_EQ(used.GetCloudCount(), 0);
  EXPECT_EQ(used.GetFuseMap()->GetVoxelCount(), 0);
  EXPECT_EQ(used.UpdateFuseFunction(&cloud, nullptr, nullptr, 0, false), -5);
}

TEST(FusePointCloud, ColourFusionNeedsColours) {
  PointCloud plain = MakeCloud({Vector3(0, 0, 0)});
  FusePointCloud fuser(0.1, Vector3(0, 0, 0), false, true);
  // A colour-fusing fuser refuses a cloud without colours before creating any voxel.
  EXPECT_EQ(fuser.UpdateFuseFunction(&plain, nullptr, nullptr, 0, false), -2);
  EXPECT_EQ(fuser.GetFuseMap()->GetVoxelCount(), 0);
  PointCloud colored = MakeCloud({Vector3(0, 0, 0)}, {}, {Vector3(1, 0, 0)});
  // Cloud id 3 with a lock, so the extracted id list reports 3.
  EXPECT_EQ(fuser.UpdateFuseFunction(&colored, nullptr, nullptr, 3, true), 0);
  PointCloud out;
  std::vector<int> ids;
  ASSERT_EQ(fuser.ExtractPointCloud(&out, nullptr, &ids, 1.0), 0);
  ExpectNear(out.GetPointColor(0), Vector3(1, 0, 0), 1e-6);
  EXPECT_EQ(ids, std::vector<int>{3});
}

TEST(FusePointCloud, OffsetCopiesWithTransformWeightsAndIdList) {
  // Two copies of a cloud, the second shifted back onto the first by its transform.
  std::vector<Vector3> pts;
  std::vector<Vector3> normals;
  for (int i = 0; i < 6; ++i) {
    pts.push_back(Vector3(i + 0.25, 0.25, 0.25));
    normals.push_back(Vector3(0, 0, 1));
  }
  PointCloud a = MakeCloud(pts, normals);
  std::vector<Vector3> shifted;
  // After the −10 transform, b's points sit at z = 0.75, which floors to the same z key 0 as a's z
  // = 0.25, so both clouds fill the same six voxels.
  for (const Vector3& p : pts) shifted.push_back(p + Vector3(0, 0, 10.5));
  PointCloud b = MakeCloud(shifted, normals);
  RIR::Matrix4x4 back;
  back.GenerateTranslation(Vector3(0, 0, -10));

  FusePointCloud fuser(1.0, Vector3(0, 0, 0), true, false);
  std::vector<double> weights{1, 1, 4, 1, 1, 2};
  ASSERT_EQ(fuser.UpdateFuseFunction(&a, nullptr, nullptr, 0, false), 0);
  std::vector<int> ids{5, 2};
  // With an id list, only points 5 and 2 are fused, and each uses the weight at its own point
  // index (2 and 4), not at its position in the list.
  ASSERT_EQ(fuser.UpdateFuseFunction(&b, &back, &ids, &weights, 0, false), 0);
  EXPECT_EQ(fuser.GetCloudCount(), 2);
  std::vector<int> noIds;
  // An empty id list succeeds but adds no voxels and no weight.
  ASSERT_EQ(fuser.UpdateFuseFunction(&b, &back, &noIds, &weights, 0, false), 0);
  EXPECT_EQ(fuser.GetCloudCount(), 2);  // an empty id list counts nothing

  PointCloud out;
  std::vector<double> w;
  ASSERT_EQ(fuser.ExtractPointCloud(&out, &w, nullptr, 1.0), 0);
  ASSERT_EQ(out.GetPointCount(), 6);
  // Voxel 2 gets a's weight 1 plus b's weight 4, making 5. Voxel 5 gets 1 plus 2, making 3. The
  // mean z there is (0.25 + 4·0.75)/5.
  EXPECT_EQ(w, (std::vector<double>{1, 1, 5, 1, 1, 3}));
  ExpectNear(out.GetPointCoord(2), Vector3(2.25, 0.25, (0.25 + 4 * 0.75) / 5), 1e-6);
  ExpectNear(out.GetPointCoord(5), Vector3(5.25, 0.25, (0.25 + 2 * 0.75) / 3), 1e-6);

  // Credible extraction keeps the two voxels both copies reached.
  PointCloud credible;
  // At ratio 0.3 the cut lands above weight 1, so only the two voxels reached by both clouds
  // remain.
  ASSERT_EQ(fuser.ExtractPointCloud(&credible, &w, nullptr, 0.3), 0);
  EXPECT_EQ(credible.GetPointCount(), 2);
  EXPECT_EQ(w, (std::vector<double>{5, 3}));

  // A null id list is the plain overload.
  FusePointCloud plain(1.0, Vector3(0, 0, 0), true, false);
  // A null id list fuses every point with its weight, so the voxel weights equal the input weights
  // one to one.
  ASSERT_EQ(plain.UpdateFuseFunction(&a, nullptr, static_cast<const std::vector<int>*>(nullptr),
                                     &weights, 0, false), 0);
  EXPECT_EQ(plain.GetFuseMap()->GetVoxelWeights(), weights);
}

TEST(FusePointCloud, MergePassesOnlyWhatTheOtherMapHas) {
  PointCloud plain = MakeCloud({Vector3(0.5, 0.5, 0.5), Vector3(3.5, 0.5, 0.5)});
  FusePointCloud other(1.0, Vector3(0, 0, 0), false, false);
  ASSERT_EQ(other.UpdateFuseFunction(&plain, nullptr, nullptr, 0, false), 0);

  // Into a fuser that fuses colours: the other map has none, so none are read.
  FusePointCloud target(1.0, Vector3(0, 0, 0), false, true);
  RIR::Matrix4x4 shift;
  shift.GenerateTranslation(Vector3(0, 1, 0));
  // Merge reads the other fuser's voxels through the matrix. Since the other map has no colours,
  // the target map is built without colours even though the target asks for them.
  ASSERT_EQ(target.Merge(other, &shift), 0);
  const RIR::FuseMap* map = target.GetFuseMap();
  ASSERT_EQ(map->GetVoxelCount(), 2);
  // The shift of +1 in y moves voxel (3.5,0.5,0.5) to y = 1.5, still a separate voxel from the
  // first.
  ExpectNear(map->GetVoxelPoint(1), Vector3(3.5, 1.5, 0.5));
  EXPECT_FALSE(map->HasColor());

  // Normals go through normalised and rotated; colours with their ids and locks.
  PointCloud rich = MakeCloud({Vector3(0.5, 0.5, 0.5)}, {Vector3(0, 0, 2)}, {Vector3(0, 1, 0)});
  FusePointCloud source(1.0, Vector3(0, 0, 0), true, true);
  // Source voxel: normal (0,0,2), green colour, cloud id 9, locked.
  ASSERT_EQ(source.UpdateFuseFunction(&rich, nullptr, nullptr, 9, true), 0);
  FusePointCloud sink(1.0, Vector3(0, 0, 0), true, true);
  RIR::Matrix4x4 turn;
  turn.GenerateVectorToVectorRotation(Vector3(0, 0, 1), Vector3(1, 0, 0));
  ASSERT_EQ(sink.Merge(source, &turn), 0);
  // The merged normal has unit length and is rotated from +z onto +x; colour, id and lock carry
  // over.
  ExpectNear(sink.GetFuseMap()->GetVoxelNormal(0), Vector3(1, 0, 0), 1e-6);
  ExpectNear(sink.GetFuseMap()->GetVoxelColors()[0], Vector3(0, 1, 0), 0.003);
  EXPECT_EQ(sink.GetFuseMap()->GetVoxelCloudIds()[0], 9);
  EXPECT_TRUE(sink.GetFuseMap()->IsVoxelColorLocked(0));

  FusePointCloud empty;
  // Merging from an uninitialised fuser into an initialised one gives −2, unlike the −3 of an
  // uninitialised target.
  EXPECT_EQ(sink.Merge(empty, nullptr), -2);
}

// The fuser adds points in blocks; the result must be that of adding them one by one, across
// block boundaries, with unusable points in between and through an id list.
TEST(FusePointCloud, BlockwiseFusionEqualsPointByPoint) {
  PointCloud cloud(true, true, false);
  RIR::RirRand rand(5);
  const int n = 1000;
  for (int i = 0; i < n; ++i) {
    Vector3 p(rand.GetRand() / 32767.0, rand.GetRand() / 32767.0, rand.GetRand() / 32767.0 * 0.1);
    // Every point with i mod 97 = 13 gets a NaN x. The reference map receives those points too, so
    // both skip counts must agree.
    if (i % 97 == 13) p.x = std::nan("");
    cloud.InsertPoint(p, Vector3(0, rand.GetRand() / 32767.0, 1));
    cloud.SetPointColor(i, Vector3(i % 3 == 0, i % 3 == 1, i % 3 == 2));
  }
  std::vector<double> weights(n);
  for (int i = 0; i < n; ++i) weights[i] = 1 + i % 5;
  std::vector<int> ids;
  // Every third index, counting down from the last point, so the listed points are visited in
  // descending order.
  for (int i = n - 1; i >= 0; i -= 3) ids.push_back(i);
  RIR::Matrix4x4 pose;
  pose.GenerateUnitQuaternionRotation(0.1, 0.2, 0.05, 1.0);

  FusePointCloud fuser(0.05, Vector3(0, 0, 0), true, true);
  // First pass: whole cloud, transformed, per-point weights, cloud id 1, colours locked. Second
  // pass: listed ids only, untransformed, cloud id 2, unlocked.
  ASSERT_EQ(fuser.UpdateFuseFunction(&cloud, &pose, &weights, 1, true), 0);
  ASSERT_EQ(fuser.UpdateFuseFunction(&cloud, nullptr, &ids, &weights, 2, false), 0);

  FuseMap ref;
  ASSERT_TRUE(ref.Init(0.05, Vector3(0, 0, 0)));
  for (int pass = 0; pass < 2; ++pass) {
    const int count = pass == 0 ? n : static_cast<int>(ids.size());
    for (int j = 0; j < count; ++j) {
      const int i = pass == 0 ? j : ids[j];
      // Points are read by cloud index; in the second pass the weight is taken at that same point
      // index.
      Vector3 p = cloud.GetPointCoord(i), nrm = cloud.GetPointNormal(i), c = cloud.GetPointColor(i);
      if (pass == 0) {
        p = pose.TransformPoint(p);
        nrm = pose.RotateVector(nrm);
      }
      ref.AddPoint(p, weights[i], &nrm, &c, pass + 1, pass == 0);
    }
  }
  const FuseMap& map = *fuser.GetFuseMap();
  EXPECT_GT(map.GetSkippedPointCount(), 0);
  ExpectSameMap(map, ref);

  // Another cloud type goes through the interface, point by point: same map. Without
  // colours and normals the map keeps neither.
  ForwardingCloud other(cloud);
  FusePointCloud viaInterface(0.05, Vector3(0, 0, 0), true, true);
  // The same two passes through the interface wrapper must build a map identical to the reference.
  ASSERT_EQ(viaInterface.UpdateFuseFunction(&other, &pose, &weights, 1, true), 0);
  ASSERT_EQ(viaInterface.UpdateFuseFunction(&other, nullptr, &ids, &weights, 2, false), 0);
  ExpectSameMap(*viaInterface.GetFuseMap(), ref);

  FusePointCloud bare(0.05, Vector3(0, 0, 0), false, false);
  FuseMap bareRef;
  ASSERT_TRUE(bareRef.Init(0.05, Vector3(0, 0, 0)));
  // Cloud id 3 and the lock go to the fuser while the reference uses 0 and false. Without colours
  // these must leave no difference in anything ExpectSameMap compares.
  ASSERT_EQ(bare.UpdateFuseFunction(&cloud, &pose, nullptr, 3, true), 0);
  for (int i = 0; i < n; ++i) {
    // With no weight list, each point counts with weight 1.
    bareRef.AddPoint(pose.TransformPoint(cloud.GetPointCoord(i)), 1.0, nullptr, nullptr, 0, false);
  }
  EXPECT_FALSE(bare.GetFuseMap()->HasNormal());
  EXPECT_FALSE(bare.GetFuseMap()->HasColor());
  ExpectSameMap(*bare.GetFuseMap(), bareRef);
}

// AddPoints against AddPoint one by one on inputs that take the block path's rarer turns:
// totals that reach zero, keys at and beyond the int range (negative too) and points
// without a voxel, a voxel met again after another one, and normals given to a map whose
// first voxel had none.
TEST(FuseMap, AddPointsEqualsAddPoint) {
  struct Case {
    const char* name;
    std::vector<Vector3> points;
    std::vector<double> weights;
    bool normalFirst;  // the map's first voxel gets a normal
  };
  const double nan = std::nan("");
  const Vector3 a(0.25, 0.5, 0.75), b(1.25, 0.5, 0.75), c(-0.25, -0.5, -1.75);
  // In "zero totals", voxel a's running weight is 0 after its first two points and again after −2;
  // voxel b ends at −1 + 1 = 0.
  const Case cases[] = {
      {"zero totals", {a, a, a, a, a, b, b}, {0, 0, 2, -2, 1, -1, 1}, true},
      {"met again", {a, b, a, a, c, b, c, a}, {1, 2, 3, 4, 5, 6, 7, 8}, true},
      // 3e9 and -3e9 wrap to the keys 24064 and -24064, 0x80000000 (what a conversion
      // out of int range gives) to 0.
      {"int range",
       {Vector3(2147483646.5, -2147483646.5, 0.5), Vector3(-2147483647.5, 0.5, 2147483647.5),
        Vector3(3e9 + 0.5, 0.5, 0.5), Vector3(24064.5, 0.5, 0.5), Vector3(0.5, 0.5, 0.5),
        Vector3(0.5, -3e9 + 0.5, 0.5), Vector3(0.5, -24063.5, 0.5), Vector3(0.5, 0.5, 3e9 + 0.5),
        Vector3(0.5, 0.5, 24064.5), Vector3(-3e9 + 0.5, 0.5, 0.5), Vector3(-24063.5, 0.5, 0.5),
        Vector3(0.5, 0.5, -3e9 + 0.5), Vector3(0.5, 0.5, -24063.5), Vector3(0.5, 3e9 + 0.25, -4.5e15),
        Vector3(1e19, 0, 0), Vector3(nan, 0, 0), Vector3(0, 0, -std::numeric_limits<double>::infinity()),
        Vector3(2147483646.5, -2147483646.5, 0.5)},
       std::vector<double>(18, 1.0),
       true},
      // Keys differing in one bit of one coordinate, and keys 65536 apart (one voxel).
      {"sixteen bits",
       {Vector3(0.5, 0.5, 0.5), Vector3(0.5, 4096.5, 0.5), Vector3(32768.5, 0.5, 0.5),
        Vector3(0.5, 0.5, -32767.5), Vector3(65536.5, 0.5, 0.5), Vector3(0.5, 0.5, 32768.5),
        Vector3(-0.5, 0.5, 0.5), Vector3(0.5, 1.5, 0.5), Vector3(0.5, 0.5, 1.5), Vector3(0.5, -65535.5, 0.5)},
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
       true},
      {"normals not kept", {a, b, a, c}, {1, 2, 3, 4}, false},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    const int n = static_cast<int>(tc.points.size());
    std::vector<Vector3> normals;
    for (int i = 0; i < n; ++i) normals.push_back(Vector3(0.1 * i, 1 - 0.2 * i, 0.3));
    FuseMap map, ref;
    ASSERT_TRUE(map.Init(1.0, Vector3(0, 0, 0)));
    ASSERT_TRUE(ref.Init(1.0, Vector3(0, 0, 0)));
    // The first voxel, at 7.5, is created with or without a normal, and that choice alone decides
    // whether the map keeps normals afterwards.
    const Vector3 start(7.5, 7.5, 7.5), startNormal(0, 0, 1);
    const Vector3* first = tc.normalFirst ? &startNormal : nullptr;
    map.AddPoint(start, 1.0, first, nullptr, 0, false);
    ref.AddPoint(start, 1.0, first, nullptr, 0, false);
    // AddPoints takes the count, then arrays of points, normals, colours (null here) and weights,
    // then the cloud id and the lock.
    map.AddPoints(n, tc.points.data(), normals.data(), nullptr, tc.weights.data(), 0, false);
    for (int i = 0; i < n; ++i) ref.AddPoint(tc.points[i], tc.weights[i], &normals[i], nullptr, 0, false);
    ExpectSameMap(map, ref);
    // With normalFirst false, the normals passed to AddPoints are dropped just as they are for
    // AddPoint.
    EXPECT_EQ(map.HasNormal(), tc.normalFirst);
  }
}

// Depth frames in image order: neighbouring pixels often share a voxel and each frame
// revisits the voxels in nearly the order the frames before made them. Fused with and
// without normals and colours (the second frame locking its colours, the others blending per
// cloud), weights and id lists, every voxel is what AddPoint makes, bit for bit, across calls,
// blocks of points and blocks of voxel records.
TEST(FusePointCloud, DepthFramesEqualPointByPoint) {
  // 229·161 = 36869 points per frame.
  const int width = 229, height = 161;  // an odd count: a last block of odd length
  std::vector<PointCloud> frames;
  std::vector<RIR::Matrix4x4> poses(3);
  for (int f = 0; f < 3; ++f) {
    PointCloud cloud(true, true, false);
    for (int v = 0; v < height; ++v) {
      for (int u = 0; u < width; ++u) {
        Vector3 p(u * 7e-4 - 0.08 + f * 3e-4, v * 9e-4 - 0.07,
                  0.6 + 0.004 * std::sin(u * 0.1 + f) * std::cos(v * 0.13));
        // One NaN pixel per frame. The pixel at (9,7) is pushed millions of units away, so its key
        // lands far from the others and wraps, but it still gets a voxel.
        if (u == 5 && v == 3) p.x = std::nan("");
        if (u == 9 && v == 7) p = Vector3(3e6, -2.5e6, 0.6);
        const int id = cloud.InsertPoint(p, Vector3(0.1 * std::sin(u * 0.3), 0.2, -1));
        cloud.SetPointColor(id, Vector3(u % 7 / 7.0, v % 5 / 5.0, f / 3.0));
      }
    }
    frames.push_back(std::move(cloud));
    RIR::Matrix4x4 turn, shift;
    turn.GenerateUnitQuaternionRotation(0.002 * f, -0.001 * f, 0.003, 1.0);
    shift.GenerateTranslation(Vector3(1e-3 * f, -2e-3, 5e-4 * f));
    // The translation is applied after the rotation.
    poses[f] = shift * turn;
  }
  const int n = width * height;
  std::vector<double> weights(n);
  // Every 37th point has weight 0, and the other weights cycle through 1 to 4.
  for (int i = 0; i < n; ++i) weights[i] = i % 37 == 0 ? 0.0 : 1 + i % 4;
  std::vector<int> ids;
  // Steps of 1, 2 or 3 depending on i mod 3, so the list has irregular gaps.
  for (int i = 0; i < n; i += 1 + i % 3) ids.push_back(i);

  for (int kind = 0; kind < 4; ++kind) {
    // Bit 0 clear means normals are fused; bit 1 set means colours are fused, giving all four
    // combinations.
    const bool withNormal = (kind & 1) == 0, withColor = (kind & 2) != 0;
    for (int variant = 0; variant < 3; ++variant) {
      SCOPED_TRACE(::testing::Message() << "normals " << withNormal << " colours " << withColor
                                        << " variant " << variant);
      // Variant 0 uses unit weights and the whole cloud, variant 1 adds the weight list, and
      // variant 2 adds the id list without weights.
      const std::vector<double>* w = variant == 1 ? &weights : nullptr;
      const std::vector<int>* list = variant == 2 ? &ids : nullptr;
      FusePointCloud fuser(1e-3, Vector3(0, 0, 0.6), withNormal, withColor);
      FuseMap ref;
      ASSERT_TRUE(ref.Init(1e-3, Vector3(0, 0, 0.6)));
      for (int f = 0; f < 3; ++f) {
        ASSERT_EQ(fuser.UpdateFuseFunction(&frames[f], &poses[f], list, w, f, f == 1), 0);
        const int count = list ? static_cast<int>(list->size()) : n;
        for (int j = 0; j < count; ++j) {
          const int i = list ? (*list)[j] : j;
          const Vector3 p = poses[f].TransformPoint(frames[f].GetPointCoord(i));
          const Vector3 nrm = poses[f].RotateVector(frames[f].GetPointNormal(i));
          const Vector3 c = frames[f].GetPointColor(i);
          // Cloud ids and the lock on frame 1 reach the reference only when colours are fused,
          // matching what the fuser is expected to pass on.
          ref.AddPoint(p, w ? (*w)[i] : 1.0, withNormal ? &nrm : nullptr, withColor ? &c : nullptr,
                       withColor ? f : 0, withColor && f == 1);
        }
      }
      const FuseMap& map = *fuser.GetFuseMap();
      // The frames must create more than 32768 voxels in total.
      EXPECT_GT(map.GetVoxelCount(), 32768);
      if (!list) {
        // Without a list, exactly the three NaN pixels are skipped, one per frame. With a list,
        // the NaN pixel may or may not be listed, so the count is not checked.
        EXPECT_EQ(map.GetSkippedPointCount(), 3);
      }
      EXPECT_EQ(map.HasColor(), withColor);
      ExpectSameMap(map, ref);
    }
  }
}

// NaN and infinite points, normals and weights are skipped and counted in one line; the rest
// fuse as a cloud without them would, on every read path (whole cloud moved by lists or one
// by one, listed ids). A matrix with a NaN fuses nothing.
TEST(FusePointCloud, NonFiniteInputIsSkipped) {
  const double nan = std::nan("");
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<Vector3> pts, normals;
  std::vector<double> weights;
  for (int i = 0; i < 700; ++i) {
    pts.push_back(Vector3(0.01 * i, 0.03 * (i % 7), 0.2 * (i % 3)));
    normals.push_back(Vector3(0, 0.1 * (i % 5), 1));
    weights.push_back(1 + i % 4);
  }
  std::vector<Vector3> dirtyPts = pts, dirtyNormals = normals;
  std::vector<double> dirtyWeights = weights;
  // Two bad points, one bad normal and two bad weights: 5 of the 700 inputs.
  const std::vector<int> bad = {3, 300, 301, 511, 699};
  dirtyPts[3].x = nan;
  dirtyPts[300].z = inf;
  dirtyNormals[301].y = nan;
  dirtyWeights[511] = inf;
  dirtyWeights[699] = nan;
  std::vector<Vector3> cleanPts, cleanNormals;
  std::vector<double> cleanWeights;
  std::vector<int> allIds;
  // allIds lists every index, while the clean arrays drop the bad ones. The clean cloud therefore
  // numbers its points differently but keeps the same creation order.
  for (int i = 0; i < 700; ++i) {
    allIds.push_back(i);
    if (std::find(bad.begin(), bad.end(), i) != bad.end()) continue;
    cleanPts.push_back(pts[i]);
    cleanNormals.push_back(normals[i]);
    cleanWeights.push_back(weights[i]);
  }
  const PointCloud dirty = MakeCloud(dirtyPts, dirtyNormals);
  const PointCloud clean = MakeCloud(cleanPts, cleanNormals);
  const ForwardingCloud forwarded(dirty);
  RIR::Matrix4x4 move;
  move.GenerateTranslation(Vector3(0.5, -1, 2));

  FusePointCloud expected(0.05, Vector3(0, 0, 0), true, false);
  // The expected result fuses the clean cloud with the same transform and the clean weights.
  ASSERT_EQ(expected.UpdateFuseFunction(&clean, &move, &cleanWeights, 0, false), 0);
  PointCloud want;
  ASSERT_EQ(expected.ExtractPointCloud(&want, nullptr, nullptr, 1.0), 0);

  struct Case {
    const char* name;
    const RIR::IPointCloud* cloud;
    const std::vector<int>* ids;
  } cases[] = {{"lists", &dirty, nullptr}, {"interface", &forwarded, nullptr},
               {"listed ids", &dirty, &allIds}};
  for (const Case& k : cases) {
    FusePointCloud fuser(0.05, Vector3(0, 0, 0), true, false);
    LogCapture log;
    ASSERT_EQ(fuser.UpdateFuseFunction(k.cloud, &move, k.ids, &dirtyWeights, 0, false), 0)
        << k.name;
    // The log text read through log.Text() must report the skipped inputs as a count out of all
    // 700.
    EXPECT_NE(log.Text().find("non-finite normal or weight 5 / 700"), std::string::npos)
        << k.name << "\n" << log.Text();
    EXPECT_EQ(fuser.GetFuseMap()->GetVoxelWeights(), expected.GetFuseMap()->GetVoxelWeights())
        << k.name;
    PointCloud got;
    ASSERT_EQ(fuser.ExtractPointCloud(&got, nullptr, nullptr, 1.0), 0) << k.name;
    ASSERT_EQ(got.GetPointCount(), want.GetPointCount()) << k.name;
    for (int i = 0; i < got.GetPointCount(); ++i) {
      // Tolerance 0: coordinates and normals must equal the clean result exactly.
      ExpectNear(got.GetPointCoord(i), want.GetPointCoord(i), 0);
      ExpectNear(got.GetPointNormal(i), want.GetPointNormal(i), 0);
    }
  }

  RIR::Matrix4x4 nanMove = move;
  // A single NaN entry in the matrix.
  nanMove.SetValue(1, 3, nan);
  FusePointCloud fuser(0.05, Vector3(0, 0, 0), true, false);
  LogCapture log;
  // Both overloads refuse the NaN matrix with −2 before fusing anything, so the map stays empty
  // and no cloud is counted.
  EXPECT_EQ(fuser.UpdateFuseFunction(&clean, &nanMove, nullptr, 0, false), -2);
  EXPECT_EQ(fuser.UpdateFuseFunction(&clean, &nanMove, &allIds, nullptr, 0, false), -2);
  EXPECT_NE(log.Text().find("matrix holds a non-finite value"), std::string::npos);
  EXPECT_EQ(fuser.GetFuseMap()->GetVoxelCount(), 0);
  EXPECT_EQ(fuser.GetCloudCount(), 0);
}
