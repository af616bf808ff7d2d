/*
 * Tests for BallSampling, SimplifyPointCloud, SimplifyPointCloudByDensity and FusePointCloudList
 * on small hand-built clouds, checking point counts, averaged coordinates, normals and colours,
 * and the nullptr returned for rejected input. Lattice builds a heap cloud that each test wraps in
 * a unique_ptr, and each result returned by the functions under test is owned the same way.
 * ExpectNear compares vectors axis by axis. One test also checks the global dump-once flag, which
 * each simplification clears.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "geometry/cloud/SimplifyPointCloud.h"
#include "geometry/foundation/LogSystem.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/Services.h"

using RIR::IPointCloud;
using RIR::PointCloud;
using RIR::Vector3;

namespace {

// Uses EXPECT rather than ASSERT, so a mismatch on one axis still reports the other two.
void ExpectNear(const Vector3& a, const Vector3& b, double tol) {
  EXPECT_NEAR(a.x, b.x, tol);
  EXPECT_NEAR(a.y, b.y, tol);
  EXPECT_NEAR(a.z, b.z, tol);
}

// A planar lattice of nx x ny points of the given spacing at height z, normals +z.
PointCloud* Lattice(int nx, int ny, double spacing, double z = 0, bool normals = true,
                    bool colors = false) {
  // The caller owns the returned cloud. The first two constructor flags follow the normals and
  // colors arguments.
  PointCloud* cloud = new PointCloud(normals, colors, false);
  for (int j = 0; j < ny; ++j) {
    for (int i = 0; i < nx; ++i) {
      Vector3 p(i * spacing, j * spacing, z);
      // InsertPoint's returned id is the index that SetPointColor needs. The red channel
      // alternates by column (odd i gives 1.0, even gives 0.0), so averaging neighbours mixes
      // colours.
      int id = normals ? cloud->InsertPoint(p, Vector3(0, 0, 1)) : cloud->InsertPoint(p);
      if (colors) cloud->SetPointColor(id, Vector3((i % 2) ? 1.0 : 0.0, 0.5, 0));
    }
  }
  return cloud;
}

}  // namespace

TEST(BallSampling, EarlierBallsClaimPointsFirst) {
  PointCloud cloud;
  for (double x : {0.0, 0.1, 0.2, 1.0, 1.05, 5.0}) cloud.InsertPoint(Vector3(x, 0, 0));
  PointCloud ref;
  // Ball 0 takes 0, 0.1, 0.2; ball 1 finds only claimed points; ball 2 takes 1.0 and 1.05.
  for (double x : {0.1, 0.15, 1.0}) ref.InsertPoint(Vector3(x, 0, 0));
  // Traced with radius 0.12: the ball at 0.1 covers 0 to 0.22 and averages 0, 0.1 and 0.2 to 0.1.
  // The ball at 0.15 finds nothing unclaimed and emits no point. The ball at 1.0 averages 1.0 and
  // 1.05 to 1.025. The point at 5.0 lies in no ball and is dropped.
  std::unique_ptr<PointCloud> out(RIR::BallSampling(&cloud, &ref, 0.12));
  ASSERT_TRUE(out);
  ASSERT_EQ(out->GetPointCount(), 2);
  ExpectNear(out->GetPointCoord(0), Vector3(0.1, 0, 0), 1e-6);
  ExpectNear(out->GetPointCoord(1), Vector3(1.025, 0, 0), 1e-6);
  EXPECT_FALSE(out->HasNormal());
  EXPECT_FALSE(out->HasColor());

  // Radius 0 averages only points that coincide with a reference point.
  std::unique_ptr<PointCloud> exact(RIR::BallSampling(&cloud, &ref, 0.0));
  // With radius 0, the ball at 0.1 keeps only 0.1, the ball at 0.15 matches nothing, and the ball
  // at 1.0 keeps only 1.0, so there are still two points.
  ASSERT_TRUE(exact);
  ASSERT_EQ(exact->GetPointCount(), 2);
  ExpectNear(exact->GetPointCoord(1), Vector3(1.0, 0, 0), 1e-6);

  // An empty cloud and a null cloud are both rejected with nullptr rather than an empty result.
  PointCloud empty;
  EXPECT_EQ(RIR::BallSampling(&empty, &ref, 1.0), nullptr);
  EXPECT_EQ(RIR::BallSampling(nullptr, &ref, 1.0), nullptr);
}

TEST(BallSampling, NormalsAndColoursFollowTheReference) {
  PointCloud cloud(true, true, false);
  cloud.InsertPoint(Vector3(0, 0, 0), Vector3(1, 0, 0));
  cloud.InsertPoint(Vector3(0.1, 0, 0), Vector3(0, 1, 0));
  cloud.SetPointColor(0, Vector3(1, 0, 0));
  cloud.SetPointColor(1, Vector3(0, 0, 1));
  PointCloud ref(true, true, false);
  ref.InsertPoint(Vector3(0.05, 0, 0), Vector3(0, 0, 1));
  std::unique_ptr<PointCloud> out(RIR::BallSampling(&cloud, &ref, 0.1));
  ASSERT_TRUE(out);
  ASSERT_EQ(out->GetPointCount(), 1);
  ASSERT_TRUE(out->HasNormal());
  ASSERT_TRUE(out->HasColor());
  // The result is the normalised mean of the claimed points' normals: (1,0,0)+(0,1,0) gives
  // (1,1,0)/sqrt(2). The reference's own normal (0,0,1) is not used.
  ExpectNear(out->GetPointNormal(0), Vector3(std::sqrt(0.5), std::sqrt(0.5), 0), 1e-6);
  ExpectNear(out->GetPointColor(0), Vector3(0.5, 0, 0.5), 0.003);
}

TEST(SimplifyPointCloud, VoxelAveragesByResolution) {
  std::unique_ptr<PointCloud> cloud(Lattice(20, 20, 0.1, 0, true, true));
  // Resolution 1: every point is within half a diagonal of the centre, so at most 2^3 cells.
  std::unique_ptr<PointCloud> coarse(RIR::SimplifyPointCloud(cloud.get(), 1));
  ASSERT_TRUE(coarse);
  EXPECT_GE(coarse->GetPointCount(), 1);
  EXPECT_LE(coarse->GetPointCount(), 8);

  // Resolution r: cells of diagonal / r, so about r / sqrt(2) cells along each side.
  std::unique_ptr<PointCloud> fine(RIR::SimplifyPointCloud(cloud.get(), 10));
  ASSERT_TRUE(fine);
  // Worked numbers: the lattice spans 1.9 x 1.9, so its diagonal is about 2.69 and the cell size
  // at resolution 10 is about 0.269. That gives roughly 1.9/0.269 ≈ 7 cells per side, about 50
  // cells, inside the 25 to 100 window.
  EXPECT_GT(fine->GetPointCount(), 25);
  EXPECT_LT(fine->GetPointCount(), 100);
  EXPECT_TRUE(fine->HasNormal());
  EXPECT_TRUE(fine->HasColor());
  // Every input normal is +z, so any average of them must stay (0,0,1).
  ExpectNear(fine->GetPointNormal(0), Vector3(0, 0, 1), 1e-6);
  EXPECT_EQ(cloud->GetPointCount(), 400);  // the input is not changed

  PointCloud single;
  single.InsertPoint(Vector3(1, 2, 3));
  std::unique_ptr<PointCloud> one(RIR::SimplifyPointCloud(&single, 5));
  // A lone point survives at its own coordinates, and the result has no normals because the input
  // had none.
  ASSERT_TRUE(one);
  ASSERT_EQ(one->GetPointCount(), 1);
  ExpectNear(one->GetPointCoord(0), Vector3(1, 2, 3), 1e-6);
  EXPECT_FALSE(one->HasNormal());

  PointCloud empty;
  EXPECT_EQ(RIR::SimplifyPointCloud(&empty, 5), nullptr);
  // A resolution of 0 is rejected just like empty or null input.
  EXPECT_EQ(RIR::SimplifyPointCloud(cloud.get(), 0), nullptr);
  EXPECT_EQ(RIR::SimplifyPointCloud(nullptr, 5), nullptr);
}

TEST(SimplifyPointCloud, ByDensity) {
  // Points all within one voxel around their mean: one point, their mean.
  PointCloud tight(false, true, false);
  const Vector3 pts[] = {Vector3(0.01, 0, 0), Vector3(-0.01, 0.02, 0), Vector3(0, -0.02, 0.01)};
  const Vector3 cols[] = {Vector3(1, 0, 0), Vector3(0, 1, 0), Vector3(0, 0, 1)};
  for (int i = 0; i < 3; ++i) {
    tight.InsertPoint(pts[i]);
    tight.SetPointColor(i, cols[i]);
  }
  std::unique_ptr<PointCloud> one(RIR::SimplifyPointCloudByDensity(&tight, 1.0));
  ASSERT_TRUE(one);
  ASSERT_EQ(one->GetPointCount(), 1);
  ExpectNear(one->GetPointCoord(0), (pts[0] + pts[1] + pts[2]) / 3, 1e-6);
  // Red, green and blue average to a third in each channel. The tolerance is looser than for
  // coordinates.
  ExpectNear(one->GetPointColor(0), Vector3(1, 1, 1) / 3, 0.005);
  EXPECT_FALSE(one->HasNormal());

  // A lattice of spacing 0.1 thinned to 0.3: about a ninth of the points, normals kept.
  std::unique_ptr<PointCloud> cloud(Lattice(30, 30, 0.1));
  // The 30 x 30 lattice has 900 points, and 0.3 cells take about 3 x 3 of them, so about 100
  // survive. The 80 to 140 bounds allow for where the cell boundaries fall.
  std::unique_ptr<PointCloud> thin(RIR::SimplifyPointCloudByDensity(cloud.get(), 0.3));
  ASSERT_TRUE(thin);
  EXPECT_GT(thin->GetPointCount(), 80);
  EXPECT_LT(thin->GetPointCount(), 140);
  ASSERT_TRUE(thin->HasNormal());
  ExpectNear(thin->GetPointNormal(0), Vector3(0, 0, 1), 1e-6);

  // A density of 0 is rejected.
  EXPECT_EQ(RIR::SimplifyPointCloudByDensity(cloud.get(), 0.0), nullptr);
  EXPECT_EQ(RIR::SimplifyPointCloudByDensity(nullptr, 0.3), nullptr);
  PointCloud empty;
  EXPECT_EQ(RIR::SimplifyPointCloudByDensity(&empty, 0.3), nullptr);
}

TEST(SimplifyPointCloud, ClearsAPendingDumpRequest) {
  std::unique_ptr<PointCloud> cloud(Lattice(3, 3, 0.1));
  // The dump-once flag is global state, so it is set again before each call. Each function must
  // leave it false afterwards.
  RIR::SetDumpOnce(true);
  std::unique_ptr<PointCloud> a(RIR::SimplifyPointCloud(cloud.get(), 4));
  EXPECT_FALSE(RIR::GetDumpOnce());
  RIR::SetDumpOnce(true);
  std::unique_ptr<PointCloud> b(RIR::SimplifyPointCloudByDensity(cloud.get(), 0.1));
  EXPECT_FALSE(RIR::GetDumpOnce());
}

TEST(FusePointCloudList, MergesTransformedCloudsAtTheDensity) {
  std::unique_ptr<PointCloud> a(Lattice(10, 10, 0.1, 0, true, true));
  std::unique_ptr<PointCloud> b(Lattice(10, 10, 0.1, 5, true, true));
  std::vector<IPointCloud*> list{a.get(), b.get()};
  RIR::Matrix4x4 identity, down;
  identity.InitIdentityTransform();
  // The second lattice sits at z = 5, so translating it by -5 makes it coincide with the first.
  down.GenerateTranslation(Vector3(0, 0, -5));
  std::vector<RIR::Matrix4x4> transforms{identity, down};
  const double density = 0.1;
  std::unique_ptr<PointCloud> fused(
      RIR::FusePointCloudList(&list, &transforms, nullptr, &density, 0.0, true));
  ASSERT_TRUE(fused);
  // The copies coincide after their transforms, so the result is one lattice, not two.
  EXPECT_LE(fused->GetPointCount(), 100);
  EXPECT_GT(fused->GetPointCount(), 50);
  EXPECT_TRUE(fused->HasNormal());
  EXPECT_TRUE(fused->HasColor());
  // Every fused point lies at z = 0, which shows the transform was applied to the second cloud.
  for (int i = 0; i < fused->GetPointCount(); ++i) ASSERT_NEAR(fused->GetPointCoord(i).z, 0, 1e-6);

  // Density from the first cloud when not given.
  std::unique_ptr<PointCloud> byFirst(
      RIR::FusePointCloudList(&list, &transforms, nullptr, nullptr, 0.0, false));
  // With no density given it is measured from the first cloud. Passing false for colours gives a
  // colourless result even though both inputs have colours.
  ASSERT_TRUE(byFirst);
  EXPECT_FALSE(byFirst->HasColor());
}

TEST(FusePointCloudList, Failures) {
  std::unique_ptr<PointCloud> a(Lattice(4, 4, 0.1, 0, true, true));
  std::unique_ptr<PointCloud> plain(Lattice(4, 4, 0.1, 1, true, false));
  std::unique_ptr<PointCloud> bare(Lattice(4, 4, 0.1, 1, false, true));
  const double density = 0.1;
  std::vector<IPointCloud*> empty;
  // A null list and an empty list are both rejected.
  EXPECT_EQ(RIR::FusePointCloudList(nullptr, nullptr, nullptr, &density, 0, false), nullptr);
  EXPECT_EQ(RIR::FusePointCloudList(&empty, nullptr, nullptr, &density, 0, false), nullptr);

  std::vector<IPointCloud*> two{a.get(), plain.get()};
  std::vector<RIR::Matrix4x4> three(3);
  for (auto& m : three) m.InitIdentityTransform();
  // Three transforms for two clouds is a count mismatch and is rejected.
  EXPECT_EQ(RIR::FusePointCloudList(&two, &three, nullptr, &density, 0, false), nullptr);
  // Colours fused, the second cloud has none.
  EXPECT_EQ(RIR::FusePointCloudList(&two, nullptr, nullptr, &density, 0, true), nullptr);
  // The same pair succeeds with colours off, which also shows that a null transform list is
  // accepted.
  std::unique_ptr<PointCloud> noColor(
      RIR::FusePointCloudList(&two, nullptr, nullptr, &density, 0, false));
  EXPECT_TRUE(noColor);
  // The first cloud without colour: a colourless result, no failure.
  std::vector<IPointCloud*> plainFirst{plain.get(), a.get()};
  std::unique_ptr<PointCloud> colorless(
      RIR::FusePointCloudList(&plainFirst, nullptr, nullptr, &density, 0, true));
  ASSERT_TRUE(colorless);
  EXPECT_FALSE(colorless->HasColor());

  // A later cloud without normals while the first has them.
  std::vector<IPointCloud*> mixed{a.get(), bare.get()};
  // Normal presence must match the first cloud; here a later cloud lacks the normals that the
  // first has.
  EXPECT_EQ(RIR::FusePointCloudList(&mixed, nullptr, nullptr, &density, 0, false), nullptr);
  // A null entry.
  std::vector<IPointCloud*> withNull{a.get(), nullptr};
  EXPECT_EQ(RIR::FusePointCloudList(&withNull, nullptr, nullptr, &density, 0, false), nullptr);
  // A one-point first cloud has no density.
  PointCloud single(true, false, false);
  single.InsertPoint(Vector3(0, 0, 0), Vector3(0, 0, 1));
  std::vector<IPointCloud*> singleFirst{&single, a.get()};
  // With no density given, it must come from the first cloud, and one point gives no spacing to
  // measure, so the call fails.
  EXPECT_EQ(RIR::FusePointCloudList(&singleFirst, nullptr, nullptr, nullptr, 0, false), nullptr);
}
