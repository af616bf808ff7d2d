#include "scan/utils/detail/PlaneRemoval.h"

#include <cmath>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "DepthFixtures.h"
#include "geometry/foundation/PointCloud.h"
#include "scan/utils/QuenbyUtils.h"

namespace {

using QN::detail::GroupPlaneBlocks;
using QN::detail::RemoveBackgroundPlane;

const float kDistance = 3.0f;
const float kAngleCos = 0.98480775f;  // cos 10 degrees

// A grid seen through fx = fy = 100 at its centre; z(r, c) of 0 is an invalid cell.
struct Grid {
  int cols, rows;
  std::vector<float> depths;
  std::vector<QN::st_vector3f> points;
  int count = 0;

  Grid(int c, int r, const std::function<float(int, int)>& z) : cols(c), rows(r) {
    depths.assign(static_cast<size_t>(c) * r, 0);
    points.assign(depths.size(), QN::st_vector3f{0, 0, 0});
    for (int y = 0; y < r; ++y)
      for (int x = 0; x < c; ++x) {
        const float d = z(y, x);
        if (d <= 0) continue;
        depths[y * c + x] = d;
        points[y * c + x] = {(x - c / 2) * d / 100.0f, (y - r / 2) * d / 100.0f, d};
        ++count;
      }
  }
  int Remove(int blockSize, unsigned step = 1) {
    count = RemoveBackgroundPlane(cols, rows, step, depths.data(), points.data(), count, blockSize, kDistance,
                                  kAngleCos);
    return count;
  }
  int CountAt(float z) const {
    int n = 0;
    for (float d : depths) n += std::fabs(d - z) < 1e-3f;
    return n;
  }
};

QN::_plane_param Record(double angleDeg, float d) {
  QN::_plane_param r;
  const double a = angleDeg * M_PI / 180.0;
  r.a = r.nx = 0;
  r.b = r.ny = static_cast<float>(std::sin(a));
  r.c = r.nz = static_cast<float>(std::cos(a));
  r.d = d;
  r.valid = true;
  return r;
}

TEST(PlaneGrouping, AngleAndDistanceThresholds) {
  struct Case {
    double angle;
    float d;
    size_t groups;
  };
  const Case cases[] = {{9, 302, 1}, {11, 300, 2}, {0, 303, 2}, {-9, 298, 1}, {0, 297, 2}};
  for (const Case& c : cases) {
    const std::vector<QN::_plane_param> records{Record(0, 300), Record(c.angle, c.d)};
    EXPECT_EQ(GroupPlaneBlocks(records, kDistance, kAngleCos).size(), c.groups) << c.angle << " " << c.d;
  }
  // A flipped normal counts as the same orientation (|n . n'|).
  QN::_plane_param flipped = Record(0, 301);
  flipped.nz = -1;
  EXPECT_EQ(GroupPlaneBlocks({Record(0, 300), flipped}, kDistance, kAngleCos).size(), 1u);
}

TEST(PlaneGrouping, SeedsJoinInIndexOrderAndSortBySizeThenDistance) {
  std::vector<QN::_plane_param> records{Record(0, 300), Record(0, 500), QN::_plane_param{}, Record(0, 302),
                                        Record(0, 400), Record(0, 304)};
  const auto groups = GroupPlaneBlocks(records, kDistance, kAngleCos);
  // 302 joins the seed 300; 304 is compared with the seeds only (4 from 300) and seeds a group.
  ASSERT_EQ(groups.size(), 4u);
  EXPECT_EQ(groups[0].members, (std::vector<int>{0, 3}));
  // Equal sizes: the farther plane first.
  EXPECT_EQ(groups[1].members, (std::vector<int>{1}));
  EXPECT_EQ(groups[2].members, (std::vector<int>{4}));
  EXPECT_EQ(groups[3].members, (std::vector<int>{5}));
  EXPECT_FLOAT_EQ(groups[3].d, 304);
}

// The big front plane A (90 % of the points) has 10 % behind it: it is not the background;
// the next group, the far plane B, is.
TEST(PlaneRemoval, NinetyPercentTriesTheNextGroup) {
  Grid g(200, 100, [](int, int c) { return c < 180 ? 300.0f : 500.0f; });
  EXPECT_EQ(g.Remove(5), 180 * 100);
  EXPECT_EQ(g.CountAt(300), 180 * 100);
  EXPECT_EQ(g.CountAt(500), 0);
}

TEST(PlaneRemoval, NinetyNinePercentRemovesTheWall) {
  Grid g(200, 100, [](int r, int c) { return (r < 10 && c < 20) ? 500.0f : 300.0f; });  // 1 % behind
  EXPECT_EQ(g.Remove(5), 200);
  EXPECT_EQ(g.CountAt(500), 200);
}

TEST(PlaneRemoval, SingleBlockGroupStops) {
  // Block 0 (10 x 10) on z = 300; block 1 holds 20 cells (not more than a quarter): no plane.
  Grid g(20, 10, [](int r, int c) { return c < 10 ? 300.0f : (r < 2 ? 500.0f : 0.0f); });
  ASSERT_EQ(g.count, 120);
  EXPECT_EQ(g.Remove(10), 120);  // 100 / 120 in front: fails, and the group has one member
  // With 30 cells block 1 is fitted too; at equal sizes the farther plane is tried first.
  Grid h(20, 10, [](int r, int c) { return c < 10 ? 300.0f : (r < 3 ? 500.0f : 0.0f); });
  EXPECT_EQ(h.Remove(10), 100);
  EXPECT_EQ(h.CountAt(500), 0);
}

TEST(PlaneRemoval, QuarterRule) {
  for (int valid : {25, 26}) {
    Grid g(10, 10, [valid](int r, int c) { return r * 10 + c < valid ? 300.0f : 0.0f; });
    EXPECT_EQ(g.Remove(10), valid == 25 ? 25 : 0) << valid;
  }
}

TEST(PlaneRemoval, NoWholeBlockMeansNoRemoval) {
  Grid g(20, 10, [](int, int) { return 300.0f; });
  EXPECT_EQ(g.Remove(10, 11), 200);  // block side 10 / 11 = 0 cells
  EXPECT_EQ(g.Remove(30), 200);      // a 30-cell block does not fit 20 x 10
  EXPECT_EQ(g.Remove(0), 200);

  // Through the conversion: a 200-row frame with step 11 (block size 10 pixels).
  qn_test::SettingsGuard guard;
  const std::vector<uint16_t> depth(640 * 200, 3000);
  const QN::st_pl_matrix pl = qn_test::MakePl(640, 200, 480, 480, 320, 100);
  std::unique_ptr<RIR::PointCloud> cloud(QN::QuenbyUtils::Depth2PointCloud(
      depth.data(), &pl, false, true, 0, 0, nullptr, 11, nullptr, true, nullptr, nullptr, nullptr, nullptr));
  ASSERT_TRUE(cloud);
  EXPECT_EQ(cloud->GetPointCount(), (640 / 11) * (200 / 11));
}

TEST(PlaneRemoval, ThroughTheConversionWithSteps) {
  qn_test::SettingsGuard guard;
  // A 640 x 400 wall at 500 mm with a raised square at 300 mm: the wall goes at steps 1 and 2.
  std::vector<uint16_t> depth(640 * 400, 5000);
  for (int v = 150; v < 250; ++v)
    for (int u = 250; u < 390; ++u) depth[v * 640 + u] = 3000;
  const QN::st_pl_matrix pl = qn_test::MakePl(640, 400, 480, 480, 320, 200);
  for (unsigned step : {1u, 2u}) {
    std::vector<uint16_t> out(depth.size(), 7);
    std::unique_ptr<RIR::PointCloud> cloud(QN::QuenbyUtils::Depth2PointCloud(
        depth.data(), &pl, false, true, 0, 0, out.data(), step, nullptr, true, nullptr, nullptr, nullptr, nullptr));
    ASSERT_TRUE(cloud);
    EXPECT_EQ(cloud->GetPointCount(), 100 * 140 / static_cast<int>(step * step));
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[200 * 640 + 300], 3000);
  }
}

}  // namespace
