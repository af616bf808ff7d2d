#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "geometry/foundation/Matrix4x4.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/PointCloudInfo.h"
#include "geometry/foundation/Services.h"
#include "geometry/registration/RegistratePointCloud.h"
#include "geometry/testsupport/RegistrationTestUtil.h"
#include "geometry/testsupport/SyntheticScan.h"

using namespace RIR;
using namespace RIR::regtest;
using namespace RIR::testscan;

namespace {

// Reference: three points on z = 0 with normal +z.
std::unique_ptr<PointCloud> Tripod() {
  std::unique_ptr<PointCloud> c(new PointCloud(true, false, false));
  c->InsertPoint(Vector3(0, 0, 0), Vector3(0, 0, 1));
  c->InsertPoint(Vector3(10, 0, 0), Vector3(0, 0, 1));
  c->InsertPoint(Vector3(0, 10, 0), Vector3(0, 0, 1));
  return c;
}

}  // namespace

TEST(ComputeOverlapRatio, DistanceAndNormalRules) {
  std::unique_ptr<PointCloud> ref = Tripod();
  PointCloud from(true, false, false);
  from.InsertPoint(Vector3(0, 0, 1), Vector3(0, 0, 1));     // 0: exactly at the threshold 1
  from.InsertPoint(Vector3(10, 0, 1.01), Vector3(0, 0, 1));  // 1: just beyond
  from.InsertPoint(Vector3(0, 10, 0.5), Vector3(1, 0, 0));   // 2: near, normal 90 degrees off
  from.InsertPoint(Vector3(0, 10, 0), Vector3(0, 0, -1));    // 3: on it, normal reversed
  const double one = 1.0;
  struct Case {
    std::vector<int> ids;
    double angle;
    double expected;
  } cases[] = {
      {{0}, 0.0, 1.0},              // at the threshold, identical normals: counts
      {{1}, M_PI, 0.0},             // beyond the threshold: never
      {{2}, 0.5, 0.0},              // normal off by more than the angle
      {{2}, 1.6, 1.0},              // ... within a wider angle
      {{3}, M_PI, 1.0},             // pi: every near sample counts
      {{0, 0, 1, 3}, 0.1, 0.5},     // a repeated id counts twice in both terms
  };
  PointCloudInfo info;
  for (const Case& c : cases) {
    double ratio = -1;
    ASSERT_EQ(RegistratePointCloud::ComputeOverlapRatio(ref.get(), &info, &one, &from, c.ids,
                                                        nullptr, c.angle, ratio),
              0);
    EXPECT_DOUBLE_EQ(ratio, c.expected) << c.ids[0] << " " << c.angle;
  }
  EXPECT_NE(info.GetNNQuery(), nullptr);

  // A transform moves the samples (and turns their normals) before the test.
  Matrix4x4 up;
  up.GenerateTranslation(Vector3(0, 0, -0.5));
  double ratio = -1;
  ASSERT_EQ(RegistratePointCloud::ComputeOverlapRatio(ref.get(), nullptr, &one, &from, {1}, &up,
                                                      0.1, ratio),
            0);
  EXPECT_DOUBLE_EQ(ratio, 1.0);

  // Without normals the samples read zero normals: they count only when cos(angle) <= 0.
  PointCloud bare(false, false, false);
  bare.InsertPoint(Vector3(0, 0, 0));
  ASSERT_EQ(RegistratePointCloud::ComputeOverlapRatio(ref.get(), nullptr, &one, &bare, {0},
                                                      nullptr, 1.0, ratio),
            0);
  EXPECT_EQ(ratio, 0.0);
  ASSERT_EQ(RegistratePointCloud::ComputeOverlapRatio(ref.get(), nullptr, &one, &bare, {0},
                                                      nullptr, 2.0, ratio),
            0);
  EXPECT_EQ(ratio, 1.0);
}

TEST(ComputeOverlapRatio, InvalidInputLeavesRatioUnchanged) {
  std::unique_ptr<PointCloud> ref = Tripod();
  const double one = 1.0;
  struct Case {
    const char* name;
    const IPointCloud* ref;
    const IPointCloud* from;
    std::vector<int> ids;
  } cases[] = {
      {"null ref", nullptr, ref.get(), {0}},
      {"null from", ref.get(), nullptr, {0}},
      {"empty ids", ref.get(), ref.get(), {}},
      {"id past the end", ref.get(), ref.get(), {0, 3}},
      {"negative id", ref.get(), ref.get(), {-1}},
  };
  for (const Case& c : cases) {
    double ratio = 42;
    EXPECT_EQ(RegistratePointCloud::ComputeOverlapRatio(c.ref, nullptr, &one, c.from, c.ids,
                                                        nullptr, 1.0, ratio),
              -2)
        << c.name;
    EXPECT_EQ(ratio, 42) << c.name;
  }
}
