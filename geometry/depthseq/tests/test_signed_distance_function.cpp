/*
 * Tests the signed distance field that fuses clouds. SignedDistanceFunction imprints each cloud
 * with normals into an SdfMap of integer-keyed cells, each holding a signed value, a weight and
 * optionally a colour. ExtractPointCloud turns cells whose values cross or sit at zero into points
 * with normals and weights, the weights divided by the number of imprinted clouds. SdfMap is also
 * driven directly through AddPoint to pin down crossing placement, the weight-ratio gate, the key
 * range and the output order. FitBySDF runs the fusion over a posed list. Here -2 marks a bad
 * argument and -3 a bad setup or nothing to extract.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "geometry/depthseq/SignedDistanceFunction.h"
#include "geometry/foundation/PointCloud.h"

using namespace RIR;

namespace {

PointCloud OnePoint(const Vector3& p, const Vector3& n) {
  PointCloud c(true, false, false);
  c.InsertPoint(p, n);
  return c;
}

// A flat square of points on z = 0 with normals +z, spacing s, colours optional.
PointCloud Plane(int side, double s, bool colour) {
  PointCloud c(true, colour, false);
  for (int i = 0; i < side; ++i)
    for (int j = 0; j < side; ++j) {
      c.InsertPoint(Vector3(i * s, j * s, 0), Vector3(0, 0, 1));
      if (colour) c.SetPointColor(c.GetPointCount() - 1, Vector3(0.2, 0.4, 0.6));
    }
  return c;
}

Matrix4x4 Translation(const Vector3& t) {
  Matrix4x4 m;
  m.GenerateTranslation(t);
  return m;
}

}  // namespace

TEST(SignedDistanceFunction, SinglePointGivesOneCentredPoint) {
  SignedDistanceFunction sdf(1.0, Vector3(), 5, false);
  PointCloud pt = OnePoint(Vector3(0.5, 0.5, 0.5), Vector3(0, 0, 1));
  ASSERT_EQ(sdf.ImprintPointCloud(&pt, nullptr, nullptr), 0);
  // 11 equals 2 * 5 + 1 for the truncate size 5 given above. The same count reappears for fresh
  // further down.
  EXPECT_EQ(sdf.GetMap()->GetCellCount(), 11);
  PointCloud out;
  std::vector<double> w;
  ASSERT_EQ(sdf.ExtractPointCloud(&out, &w), 0);
  ASSERT_EQ(out.GetPointCount(), 1);
  // The single crossing lands back on the input point and takes its normal.
  EXPECT_NEAR(out.GetPointCoord(0).Distance(Vector3(0.5, 0.5, 0.5)), 0, 1e-6);
  EXPECT_NEAR(out.GetPointNormal(0).Distance(Vector3(0, 0, 1)), 0, 1e-6);
  ASSERT_EQ(w.size(), 1u);
  EXPECT_DOUBLE_EQ(w[0], 1.0);

  // An empty cloud still counts: the weights are divided by 2 now.
  PointCloud empty(true, false, false);
  ASSERT_EQ(sdf.ImprintPointCloud(&empty, nullptr, nullptr), 0);
  PointCloud out2;
  // ExtractPointCloud refills w, so w[0] below is read from this second call.
  ASSERT_EQ(sdf.ExtractPointCloud(&out2, &w), 0);
  EXPECT_DOUBLE_EQ(w[0], 0.5);
}

TEST(SdfMap, CrossingsZeroCellsAndWeightRatio) {
  struct Case {
    const char* name;
    double w0, w1;
    bool point;
  };
  const Case cases[] = {{"balanced", 4, 1, true}, {"ratio above 5", 6, 1, false},
                        {"ratio below 1/5", 1, 6, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SdfMap map;
    ASSERT_TRUE(map.Init(1.0, Vector3()));
    // Along x the value falls from 0.3 to -0.7, so the crossing sits 0.3 / (0.3 + 0.7) = 0.3 of
    // the way from 0.5 to 1.5, at x = 0.8.
    ASSERT_TRUE(map.AddPoint(Vector3(0.5, 0.5, 0.5), 0.3, c.w0, nullptr));
    ASSERT_TRUE(map.AddPoint(Vector3(1.5, 0.5, 0.5), -0.7, c.w1, nullptr));
    // A y neighbour with opposite sign and balanced weight: never tried when x decides.
    ASSERT_TRUE(map.AddPoint(Vector3(0.5, 1.5, 0.5), -0.5, c.w0, nullptr));
    PointCloud out;
    std::vector<double> w;
    ASSERT_EQ(map.ExtractPointCloud(&out, &w), 0);
    // Weight ratios 6 and 1/6 lie outside [1/5, 5] and give no point at all. The balanced y pair
    // does not stand in for the refused x pair.
    if (!c.point) {
      EXPECT_EQ(out.GetPointCount(), 0);
      continue;
    }
    ASSERT_EQ(out.GetPointCount(), 1);
    EXPECT_NEAR(out.GetPointCoord(0).Distance(Vector3(0.8, 0.5, 0.5)), 0, 1e-6);
    // The normal points along +x, the axis on which the crossing was found.
    EXPECT_NEAR(out.GetPointNormal(0).Distance(Vector3(1, 0, 0)), 0, 1e-6);
    EXPECT_DOUBLE_EQ(w[0], 1.0);
  }

  // A zero cell without valued neighbours: its centre with a zero normal.
  SdfMap map;
  // With interval 2 and origin (1, 1, 1), the point (1.5, 1.5, 1.5) falls in the cell from 1 to 3,
  // whose centre is (2, 2, 2).
  ASSERT_TRUE(map.Init(2.0, Vector3(1, 1, 1)));
  ASSERT_TRUE(map.AddPoint(Vector3(1.5, 1.5, 1.5), 0.0, 2.0, nullptr));
  PointCloud out;
  ASSERT_EQ(map.ExtractPointCloud(&out, nullptr), 0);
  ASSERT_EQ(out.GetPointCount(), 1);
  EXPECT_NEAR(out.GetPointCoord(0).Distance(Vector3(2, 2, 2)), 0, 1e-6);
  EXPECT_EQ(out.GetPointNormal(0).Length(), 0.0);
}

TEST(SdfMap, ExtractionFollowsBucketsThenCreationAndColoursBlend) {
  SdfMap map;
  ASSERT_TRUE(map.Init(1.0, Vector3()));
  const Vector3 red(1, 0, 0), blue(0, 0, 1);
  // Buckets: (0,0,0) -> 0, (0,1,0) -> 1429669, (1,0,0) and (-1,0,0) -> 2176093.
  ASSERT_TRUE(map.AddPoint(Vector3(1.5, 0.5, 0.5), 0, 1, &red));
  ASSERT_TRUE(map.AddPoint(Vector3(0.5, 1.5, 0.5), 0, 1, &red));
  ASSERT_TRUE(map.AddPoint(Vector3(-0.5, 0.5, 0.5), 0, 1, &red));
  // The (0, 0, 0) cell is created last yet comes out first. Bucket order decides before creation
  // order, and creation order only breaks the tie between (1, 0, 0) and (-1, 0, 0).
  ASSERT_TRUE(map.AddPoint(Vector3(0.5, 0.5, 0.5), 0, 1, &red));
  ASSERT_TRUE(map.AddPoint(Vector3(0.6, 0.5, 0.5), 0, 3, &blue));  // same cell, blended
  EXPECT_EQ(map.HashValue(1, 0, 0), map.HashValue(-1, 0, 0));
  PointCloud out;
  ASSERT_EQ(map.ExtractPointCloud(&out, nullptr), 0);
  ASSERT_EQ(out.GetPointCount(), 4);
  EXPECT_TRUE(out.HasColor());
  const Vector3 expected[4] = {Vector3(0.5, 0.5, 0.5), Vector3(0.5, 1.5, 0.5),
                               Vector3(1.5, 0.5, 0.5), Vector3(-0.5, 0.5, 0.5)};
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(out.GetPointCoord(i).Distance(expected[i]), 0, 1e-6);
  // Colours travel as bytes: a quarter red, three quarters blue.
  EXPECT_NEAR(out.GetPointColor(0).x, 0.25, 0.01);
  EXPECT_NEAR(out.GetPointColor(0).z, 0.75, 0.01);

  // After Clear the field is empty and refills.
  map.Clear();
  EXPECT_EQ(map.GetCellCount(), 0);
  ASSERT_TRUE(map.Init(1.0, Vector3()));
  ASSERT_TRUE(map.AddPoint(Vector3(0.5, 0.5, 0.5), 0, 1, &blue));
  PointCloud out2;
  ASSERT_EQ(map.ExtractPointCloud(&out2, nullptr), 0);
  ASSERT_EQ(out2.GetPointCount(), 1);
  // Nothing of the earlier red and blue blend survives Clear: the new cell's colour is pure blue.
  EXPECT_NEAR(out2.GetPointColor(0).z, 1.0, 0.01);
}

TEST(SdfMap, OutOfRangeKeysAndNonPositiveWeightsAreRefused) {
  SdfMap map;
  ASSERT_TRUE(map.Init(1.0, Vector3()));
  // If the index is the floor of coordinate over interval, 32767.5 and -32767.5 fall in cells
  // 32767 and -32768, while 32768.5 and -32769 fall just outside.
  EXPECT_TRUE(map.AddPoint(Vector3(32767.5, 0, 0), 0.1, 1, nullptr));
  EXPECT_TRUE(map.AddPoint(Vector3(-32767.5, 0, 0), 0.1, 1, nullptr));
  EXPECT_FALSE(map.AddPoint(Vector3(32768.5, 0, 0), 0.1, 1, nullptr));
  EXPECT_FALSE(map.AddPoint(Vector3(0, -32769, 0), 0.1, 1, nullptr));
  // A NaN coordinate has no cell and is refused like an out-of-range one.
  EXPECT_FALSE(map.AddPoint(Vector3(0, 0, NAN), 0.1, 1, nullptr));
  EXPECT_FALSE(map.AddPoint(Vector3(1, 1, 1), 0.1, 0.0, nullptr));
  EXPECT_FALSE(map.AddPoint(Vector3(1, 1, 1), 0.1, -1.0, nullptr));
  // Only the two in-range points made cells.
  EXPECT_EQ(map.GetCellCount(), 2);

  // A cloud whose band would leave the key range is refused whole.
  SignedDistanceFunction sdf(1.0, Vector3(), 5, false);
  PointCloud cloud(true, false, false);
  cloud.InsertPoint(Vector3(0, 0, 0), Vector3(0, 0, 1));
  cloud.InsertPoint(Vector3(0, 0, 32764), Vector3(0, 0, 1));  // band reaches 32769
  EXPECT_EQ(sdf.ImprintPointCloud(&cloud, nullptr, nullptr), -2);
  // The cloud is refused whole: its in-range first point is not imprinted either, and the cloud is
  // not counted.
  EXPECT_EQ(sdf.GetCloudCount(), 0);
  EXPECT_EQ(sdf.GetMap()->GetCellCount(), 0);
  // Moved near the origin by a transform it fits.
  Matrix4x4 back = Translation(Vector3(0, 0, -32000));
  // The translation brings z from 32764 to 764, leaving the band far inside the range.
  EXPECT_EQ(sdf.ImprintPointCloud(&cloud, nullptr, &back), 0);
}

TEST(SignedDistanceFunction, WeightsAndErrors) {
  PointCloud two(true, false, false);
  two.InsertPoint(Vector3(0.5, 0.5, 0.5), Vector3(0, 0, 1));
  two.InsertPoint(Vector3(5.5, 0.5, 0.5), Vector3(0, 0, 1));
  SignedDistanceFunction sdf(1.0, Vector3(), 1, false);
  std::vector<double> shortList = {1.0};
  // One weight for two points: the list length must match the point count.
  EXPECT_EQ(sdf.ImprintPointCloud(&two, &shortList, nullptr), -2);
  // A negative listed weight is below the valid minimum (0) and skipped; a zero weight adds
  // no sample.
  std::vector<double> weights = {-1.0, 0.0};
  ASSERT_EQ(sdf.ImprintPointCloud(&two, &weights, nullptr), 0);
  EXPECT_EQ(sdf.GetMap()->GetCellCount(), 0);
  weights = {2.0, 0.0};
  // Only the first point gets weight 2 and makes cells. The second, with weight 0, adds none.
  ASSERT_EQ(sdf.ImprintPointCloud(&two, &weights, nullptr), 0);
  PointCloud out;
  std::vector<double> w;
  ASSERT_EQ(sdf.ExtractPointCloud(&out, &w), 0);
  ASSERT_EQ(out.GetPointCount(), 1);
  EXPECT_DOUBLE_EQ(w[0], 1.0);  // 2 / two imprinted clouds
  for (double v : w) EXPECT_TRUE(std::isfinite(v));

  // Extraction errors leave the output unchanged.
  EXPECT_EQ(sdf.ExtractPointCloud(&out, &w), -2);
  EXPECT_EQ(out.GetPointCount(), 1);
  EXPECT_EQ(sdf.ExtractPointCloud(nullptr, &w), -2);
  SignedDistanceFunction fresh(1.0, Vector3(), 5, false);
  PointCloud blank;
  // fresh holds nothing imprinted yet, so there is nothing to extract and the call returns -3.
  EXPECT_EQ(fresh.ExtractPointCloud(&blank, &w), -3);

  // Imprint errors.
  PointCloud noNormal(false, false, false);
  noNormal.InsertPoint(Vector3());
  PointCloud pt = OnePoint(Vector3(0.5, 0.5, 0.5), Vector3(0, 0, 1));
  SignedDistanceFunction coloured(1.0, Vector3(), 5, true);
  EXPECT_EQ(fresh.ImprintPointCloud(nullptr, nullptr, nullptr), -2);
  EXPECT_EQ(fresh.ImprintPointCloud(&noNormal, nullptr, nullptr), -2);
  // A field built with colours refuses a cloud that has none.
  EXPECT_EQ(coloured.ImprintPointCloud(&pt, nullptr, nullptr), -2);
  SignedDistanceFunction invalid(0.0, Vector3(), 5, false);
  // The constructor cannot report the zero interval, so it shows up as -3 on later calls.
  EXPECT_EQ(invalid.ImprintPointCloud(&pt, nullptr, nullptr), -3);
  EXPECT_EQ(invalid.ExtractPointCloud(&blank, nullptr), -3);

  // Init: a bad interval keeps the previous field; a bad truncate size reports -3.
  ASSERT_EQ(fresh.ImprintPointCloud(&pt, nullptr, nullptr), 0);
  EXPECT_EQ(fresh.Init(0.0, Vector3(), 5, false), -2);
  EXPECT_EQ(fresh.GetMap()->GetCellCount(), 11);
  EXPECT_EQ(fresh.Init(1.0, Vector3(), 0, false), -3);
  EXPECT_EQ(fresh.GetMap()->GetCellCount(), 11);
  // A valid Init empties the cells and the cloud count, which also restarts the weight divisor.
  EXPECT_EQ(fresh.Init(1.0, Vector3(), 2, false), 0);
  EXPECT_EQ(fresh.GetMap()->GetCellCount(), 0);
  EXPECT_EQ(fresh.GetCloudCount(), 0);
}

TEST(FitBySDF, FusesRegisteredCopiesOntoTheSurface) {
  // 900 coloured points at spacing 0.5, 14.5 units a side.
  PointCloud plane = Plane(30, 0.5, true);
  std::vector<IPointCloud*> list = {&plane, &plane};
  // Far from the origin (beyond the key range of an origin-centred field) and shifted by a
  // quarter interval between the copies.
  const Vector3 far(1.0e5, -2.0e5, 3.0e5);
  std::vector<Matrix4x4> poses = {Translation(far), Translation(far + Vector3(0, 0, 0.1))};
  std::unique_ptr<PointCloud> fused(
      FitBySDF(list, &poses, nullptr, nullptr, 0.4, 5, true, 1.0, nullptr));
  ASSERT_NE(fused, nullptr);
  ASSERT_GT(fused->GetPointCount(), 400);
  EXPECT_TRUE(fused->HasColor());
  for (int i = 0; i < fused->GetPointCount(); ++i) {
    const Vector3 p = fused->GetPointCoord(i);
    // The copies sit at z offsets 0 and 0.1 from far.z, so the fused surface lies midway, at far.z
    // + 0.05, within 0.02.
    ASSERT_NEAR(p.z, far.z + 0.05, 0.02) << i;
    ASSERT_GT(fused->GetPointNormal(i).z, 0.99);
  }
  // A lower credible ratio keeps fewer points.
  std::vector<std::vector<double>> weights(2, std::vector<double>(plane.GetPointCount()));
  for (auto& list : weights)
    for (size_t k = 0; k < list.size(); ++k) list[k] = 1.0 + k % 7;
  std::unique_ptr<PointCloud> thinned(
      FitBySDF(list, &poses, &weights, nullptr, 0.4, 5, true, 0.5, nullptr));
  ASSERT_NE(thinned, nullptr);
  EXPECT_LT(thinned->GetPointCount(), fused->GetPointCount());

  PointCloud noNormal(false, false, false);
  noNormal.InsertPoint(Vector3());
  std::vector<IPointCloud*> bad = {&noNormal};
  std::vector<Matrix4x4> onePose = {Translation(far)};
  // Each call breaks one rule: an empty list, interval 0, truncate 0, ratio 0 or 1.5, one pose for
  // two clouds, or a cloud without normals.
  EXPECT_EQ(FitBySDF({}, nullptr, nullptr, nullptr, 0.4, 5, false, 1.0, nullptr), nullptr);
  EXPECT_EQ(FitBySDF(list, nullptr, nullptr, nullptr, 0.0, 5, false, 1.0, nullptr), nullptr);
  EXPECT_EQ(FitBySDF(list, nullptr, nullptr, nullptr, 0.4, 0, false, 1.0, nullptr), nullptr);
  EXPECT_EQ(FitBySDF(list, nullptr, nullptr, nullptr, 0.4, 5, false, 0.0, nullptr), nullptr);
  EXPECT_EQ(FitBySDF(list, nullptr, nullptr, nullptr, 0.4, 5, false, 1.5, nullptr), nullptr);
  EXPECT_EQ(FitBySDF(list, &onePose, nullptr, nullptr, 0.4, 5, false, 1.0, nullptr), nullptr);
  EXPECT_EQ(FitBySDF(bad, nullptr, nullptr, nullptr, 0.4, 5, false, 1.0, nullptr), nullptr);
}
