#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "geometry/cloud/GeometryField.h"
#include "geometry/cloud/PointCloudNormal.h"
#include "geometry/cloud/SamplePointCloud.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/PointCloudInfo.h"
#include "geometry/foundation/PointList.h"
#include "geometry/testsupport/CloudScenes.h"
#include "geometry/testsupport/LogCapture.h"

using RIR::testsupport::LogCapture;

using namespace RIR;

namespace {

// Points with flatness above t, and the share below five degrees' worth.
std::vector<int> Features(const IPointList& list, double t, double* planeShare) {
  std::vector<double> flatness;
  EXPECT_EQ(0, GeometryField::CalculateFlatness(&list, nullptr, 9, flatness));
  std::vector<int> out;
  int plane = 0;
  for (size_t i = 0; i < flatness.size(); ++i) {
    if (flatness[i] > t) out.push_back(static_cast<int>(i));
    if (flatness[i] < 1 - std::cos(5 * ONE_RADIAN)) ++plane;
  }
  if (planeShare) *planeShare = static_cast<double>(plane) / flatness.size();
  return out;
}

}  // namespace

TEST(SampleGeometry, FeatureSamplesFirstThenUniformOnes) {
  PointCloud roof = cloudfix::Roof(10, 20, 1.0);
  PointCloudPointList list(&roof);
  double planeShare = 0;
  const std::vector<int> ridge = Features(list, 0.01, &planeShare);
  // The columns next to the ridge, a few more at the open ends: fewer than 8 * 7.
  ASSERT_GE(ridge.size(), 40u);
  ASSERT_LT(ridge.size(), 56u);

  // 10 samples with weight 0.35: U = int(3.5) = 3, F = 7; 8 * 7 > 40 features, so the
  // threshold stays 0.01 and the 7 feature samples are farthest points among the ridge.
  std::vector<int> out;
  double ratio = -1;
  ASSERT_EQ(0, SamplePointCloud::GeometrySample(&list, 10, out, 0.35, 9, 0, SAMPLE_QUALITY_NORMAL, &ratio));
  ASSERT_EQ(10u, out.size());
  SampledPointList ridgeView(&list, &ridge);
  std::vector<int> local;
  ASSERT_EQ(0, UniformSamplePointList(&ridgeView, 7, local, 0, SAMPLE_QUALITY_NORMAL));
  for (int j = 0; j < 7; ++j) EXPECT_EQ(ridge[local[j]], out[j]);
  EXPECT_EQ(10u, std::set<int>(out.begin(), out.end()).size());
  EXPECT_DOUBLE_EQ(planeShare, ratio);
  EXPECT_GT(ratio, 0.8);

  // Through a cache that the normal smoothing has just filled: the same samples.
  {
    PointCloud copy = roof;
    PointCloudPointList copyList(&copy);
    PointCloudInfo info;
    ASSERT_EQ(0, PointCloudNormal::Smooth(&copy, &info, 0.5, 1, 9, nullptr));
    PointCloud fresh = copy;
    PointCloudPointList freshList(&fresh);
    std::vector<int> cached, plain;
    ASSERT_EQ(0, GeometrySampleWithCache(&copyList, &info, 10, cached, 0.35, 9, 0, SAMPLE_QUALITY_NORMAL, nullptr));
    ASSERT_EQ(0, SamplePointCloud::GeometrySample(&freshList, 10, plain, 0.35, 9, 0, SAMPLE_QUALITY_NORMAL, nullptr));
    EXPECT_EQ(plain, cached);
  }

  // Fewer feature points than F: all of them are taken first, the other samples are uniform
  // among the remaining points, never repeating one.
  ASSERT_EQ(0, SamplePointCloud::GeometrySample(&list, 100, out, 0.0, 9, 0, SAMPLE_QUALITY_HIGH, nullptr));
  ASSERT_EQ(100u, out.size());
  EXPECT_EQ(std::set<int>(ridge.begin(), ridge.end()), std::set<int>(out.begin(), out.begin() + ridge.size()));
  EXPECT_EQ(100u, std::set<int>(out.begin(), out.end()).size());
}

TEST(SampleGeometry, UniformCasesMatchTheFarthestPointSampler) {
  PointCloud roof = cloudfix::Roof(6, 8, 1.0);
  PointCloudPointList list(&roof);
  std::vector<int> expect, out;
  ASSERT_EQ(0, UniformSamplePointList(&list, 20, expect, 0, SAMPLE_QUALITY_NORMAL));
  // Weight 1: F = 0, uniform at once; with a plane ratio asked for, the ratio is still written.
  ASSERT_EQ(0, SamplePointCloud::GeometrySample(&list, 20, out, 1.0, 9, 0, SAMPLE_QUALITY_NORMAL, nullptr));
  EXPECT_EQ(expect, out);
  double ratio = -1, planeShare = 0;
  Features(list, 0.01, &planeShare);
  ASSERT_EQ(0, SamplePointCloud::GeometrySample(&list, 20, out, 1.0, 9, 0, SAMPLE_QUALITY_NORMAL, &ratio));
  EXPECT_EQ(expect, out);
  EXPECT_DOUBLE_EQ(planeShare, ratio);
  EXPECT_LT(ratio, 1.0);

  // A flat cloud has no feature point: the whole count is uniform and the plane ratio is 1.
  PointCloud plane = cloudfix::Plane(10, 10, 1.0, true);
  PointCloudPointList planeList(&plane);
  ASSERT_EQ(0, UniformSamplePointList(&planeList, 30, expect, 0, SAMPLE_QUALITY_NORMAL));
  ASSERT_EQ(0, SamplePointCloud::GeometrySample(&planeList, 30, out, 0.0, 9, 0, SAMPLE_QUALITY_NORMAL, &ratio));
  EXPECT_EQ(expect, out);
  EXPECT_EQ(1.0, ratio);
}

TEST(SampleGeometry, ThresholdRisesWhileEnoughFeaturesRemain) {
  // A flat 21 x 5 grid whose normals fold by 30 degrees after column 4 and by 90 degrees after
  // column 14: points beside the small fold get a flatness of a few hundredths, those beside
  // the large one about 0.3, all others 0. Indices run row by row, so the lowest-index feature
  // point lies at the small fold.
  PointCloud c;
  c.SetHasNormal(true);
  const double s30 = std::sin(RIR_PI / 6), c30 = std::cos(RIR_PI / 6);
  for (int y = 0; y < 5; ++y) {
    for (int x = 0; x < 21; ++x) {
      Vector3 n = x <= 4 ? Vector3(0, 0, 1) : (x <= 14 ? Vector3(s30, 0, c30) : Vector3(1, 0, 0));
      c.InsertPoint(Vector3(x, y, 0), n);
    }
  }
  PointCloudPointList list(&c);
  const std::vector<int> small = Features(list, 0.01, nullptr);
  const std::vector<int> large = Features(list, 0.11, nullptr);
  ASSERT_GE(large.size(), 8u);
  ASSERT_LT(Features(list, 0.02, nullptr).size(), 32u);
  ASSERT_LT(small[0], large[0]);
  std::vector<int> out;
  // One feature sample: 8 features are demanded, every threshold up to 0.11 still has them, so
  // only the large fold counts and the sample (start 0) is its lowest-index point.
  ASSERT_EQ(0, SamplePointCloud::GeometrySample(&list, 1, out, 0.0, 9, 0, SAMPLE_QUALITY_NORMAL, nullptr));
  EXPECT_EQ(large[0], out[0]);
  // Four feature samples demand 32, more than the features above 0.02: the threshold stays 0.01.
  ASSERT_EQ(0, SamplePointCloud::GeometrySample(&list, 4, out, 0.0, 9, 0, SAMPLE_QUALITY_NORMAL, nullptr));
  EXPECT_EQ(small[0], out[0]);
}

TEST(SampleGeometry, InvalidInputIsRejected) {
  PointCloud roof = cloudfix::Roof(2, 2, 1.0);
  PointCloud bare = cloudfix::Plane(3, 3, 1.0, false);
  PointCloud empty;
  empty.SetHasNormal(true);
  PointCloudPointList list(&roof), bareList(&bare), emptyList(&empty);
  struct Case {
    const IPointList* list;
    int count;
    double weight;
    const char* line;
  } cases[] = {
      {nullptr, 1, 0.3, "GeometrySamplePointList input pointList is NULL"},
      {&bareList, 1, 0.3, "GeometrySamplePointList input pointList should have normal"},
      {&emptyList, 1, 0.3, "GeometrySamplePointList invalid pointCount: 0"},
      {&list, 0, 0.3, "GeometrySamplePointList invalid sample count: 0"},
      {&list, 11, 0.3, "GeometrySamplePointList invalid sample count: 11"},
      {&list, 3, -0.1, "GeometrySamplePointList uniformWeight < 0 || uniformWeight > 1"},
      {&list, 3, 1.1, "GeometrySamplePointList uniformWeight < 0 || uniformWeight > 1"},
  };
  for (const Case& k : cases) {
    LogCapture log;
    std::vector<int> out;
    EXPECT_EQ(-2, SamplePointCloud::GeometrySample(k.list, k.count, out, k.weight, 9, 0,
                                                   SAMPLE_QUALITY_NORMAL, nullptr))
        << k.line;
    EXPECT_TRUE(cloudfix::Contains(log.Text(), k.line)) << log.Text();
  }
}
