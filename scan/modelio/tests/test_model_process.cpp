/*
 * Tests ModelProcess: axis flips on points and normals, and the matrix transform, whose serial and
 * threaded runs must give bit-identical floats. It also checks the transform that undoes the flip
 * of a PLY export, and RemoveOverlap, which deletes cloud points near a reference cloud and keeps
 * a two-entries-per-point pair list aligned. The clouds come from RandomCloud with fixed seeds, so
 * building one twice with the same seed gives equal clouds to compare bit for bit.
 */
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "geometry/foundation/Services.h"
#include "scan/modelio/ModelParser.h"
#include "scan/modelio/ModelProcess.h"
#include "scan/modelio/tests/model_test_util.h"

namespace {

using QN::ModelProcess;

// Points and normals are drawn uniformly from [-2, 2), and the normals are not unit length. The
// order in which function arguments are evaluated is unspecified, so the draw order is fixed only
// within one build. Clouds made by the same calls still match, and the tests rely only on that.
RIR::PointCloud RandomCloud(int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-2, 2);
  RIR::PointCloud cloud(true, false, false);
  for (int i = 0; i < n; ++i)
    cloud.InsertPoint(RIR::Vector3(u(rng), u(rng), u(rng)), RIR::Vector3(u(rng), u(rng), u(rng)));
  return cloud;
}

// Exact float comparison of every coordinate and normal, for results that must agree bit for bit.
bool SameLists(const RIR::PointCloud& a, const RIR::PointCloud& b) {
  if (a.GetPointCount() != b.GetPointCount()) return false;
  for (int i = 0; i < a.GetPointCount(); ++i)
    for (int c = 0; c < 3; ++c)
      if (a.GetCoordList()[i][c] != b.GetCoordList()[i][c] ||
          a.GetNormalList()[i][c] != b.GetNormalList()[i][c])
        return false;
  return true;
}

TEST(ModelProcess, Flips) {
  RIR::PointCloud cloud(true, false, false);
  cloud.InsertPoint(RIR::Vector3(1, 2, 3), RIR::Vector3(0, 1, 0));
  // FlipY returns 0 on success and negates y in both the coordinate and the normal.
  EXPECT_EQ(ModelProcess::FlipY(&cloud, false), 0);
  EXPECT_EQ(cloud.GetPointCoord(0), RIR::Vector3(1, -2, 3));
  EXPECT_EQ(cloud.GetPointNormal(0), RIR::Vector3(0, -1, 0));
  ModelProcess::FlipX(&cloud, false);
  ModelProcess::FlipZ(&cloud, true);
  // After the X, Y and Z flips, all three coordinates of the point are negated.
  EXPECT_EQ(cloud.GetPointCoord(0), RIR::Vector3(-1, -2, -3));
  RIR::PointCloud bare;
  bare.InsertPoint(RIR::Vector3(1, 2, 3));
  // A cloud without normals has only its coordinate flipped and gains no normal list.
  ModelProcess::FlipZ(&bare, false);
  EXPECT_FALSE(bare.HasNormal());
  EXPECT_EQ(bare.GetPointCoord(0), RIR::Vector3(1, 2, -3));
}

TEST(ModelProcess, TransformSerialAndParallelAgree) {
  RIR::Matrix4x4 m;
  m.InitIdentityTransform();
  // A rotation of 0.3 radians about z in the upper 3 x 3 block, plus a translation of 5 along x.
  const double a = 0.3;
  m.SetValue(0, 0, std::cos(a));
  m.SetValue(0, 1, -std::sin(a));
  m.SetValue(1, 0, std::sin(a));
  m.SetValue(1, 1, std::cos(a));
  m.SetValue(0, 3, 5);
  RIR::PointCloud serial = RandomCloud(70000, 1);
  RIR::PointCloud parallel = RandomCloud(70000, 1);
  ModelProcess::Transform(&serial, &m, false);
  // Four threads for the parallel call, then the count is set back to 0 for later tests.
  RIR::SetThreadCount(4);
  ModelProcess::Transform(&parallel, &m, true);
  RIR::SetThreadCount(0);
  EXPECT_TRUE(SameLists(serial, parallel));
  // With the same seed and draw order, RandomCloud(1, 1) reproduces the first point of the
  // 70000-point cloud. Its double-precision transform, rounded to float, must equal the stored
  // result exactly.
  const RIR::PointCloud original = RandomCloud(1, 1);
  const RIR::Vector3 expected = m.TransformPoint(original.GetPointCoord(0));
  for (int c = 0; c < 3; ++c) EXPECT_EQ(serial.GetCoordList()[0][c], float(expected[c]));

  // A translation moves points and leaves normals alone.
  RIR::Matrix4x4 t;
  t.InitIdentityTransform();
  t.SetValue(0, 3, 5);
  RIR::PointCloud moved = RandomCloud(10, 2);
  const RIR::PointCloud before = RandomCloud(10, 2);
  ModelProcess::Transform(&moved, &t, false);
  for (int i = 0; i < 10; ++i) {
    // FLOAT_EQ allows a few ulps, because x + 5 is rounded to float.
    EXPECT_FLOAT_EQ(moved.GetCoordList()[i][0], before.GetCoordList()[i][0] + 5);
    EXPECT_EQ(moved.GetNormalList()[i][0], before.GetNormalList()[i][0]);
  }
}

// A file written with the export flip comes back into the scan's frame with diag(1, -1, -1).
TEST(ModelProcess, TransformUndoesTheExportFlip) {
  qn_test::TempFolder dir;
  RIR::PointCloud cloud = RandomCloud(100, 3);
  const std::string path = dir.Join("f.ply");
  // Flip true and binary true; the unflip matrix below shows the flip negates y and z.
  ASSERT_TRUE(QN::ModelParser::ExportPointCloud2Ply(&cloud, path.c_str(), true, true, nullptr));
  // Read back the binary body by hand (the PLY reader comes later).
  const std::string file = qn_test::ReadBytes(path);
  // The body begins right after "end_header\n", which is 11 characters.
  const size_t body = file.find("end_header\n") + 11;
  RIR::PointCloud back(true, false, false);
  for (int i = 0; i < 100; ++i) {
    float v[6];
    // Each vertex takes 24 bytes, six floats: x y z, then nx ny nz.
    std::memcpy(v, file.data() + body + 24 * i, 24);
    back.InsertPoint(RIR::Vector3(v[0], v[1], v[2]), RIR::Vector3(v[3], v[4], v[5]));
  }
  RIR::Matrix4x4 unflip;
  unflip.InitIdentityTransform();
  unflip.SetValue(1, 1, -1);
  unflip.SetValue(2, 2, -1);
  // diag(1, -1, -1) is its own inverse, and negating a float is exact, so the round trip is
  // bitwise equal.
  ModelProcess::Transform(&back, &unflip, true);
  EXPECT_TRUE(SameLists(back, cloud));
}

TEST(ModelProcess, RemoveOverlap) {
  RIR::PointCloud reference;
  reference.InsertPoint(RIR::Vector3(0, 0, 0));
  auto fivePoints = [] {
    RIR::PointCloud c;
    const double x[5] = {5, 0.1, 6, 0.5, 7};  // points 1 and 3 near the reference
    for (double v : x) c.InsertPoint(RIR::Vector3(v, 0, 0));
    return c;
  };
  RIR::PointCloud cloud = fivePoints();
  // Point p owns entries 10 + 10p and 11 + 10p; removing points 1 and 3 must drop their pairs and
  // keep the others in order.
  std::vector<int> pairs = {10, 11, 20, 21, 30, 31, 40, 41, 50, 51};
  ASSERT_TRUE(ModelProcess::RemoveOverlap(&cloud, nullptr, &reference, 1.0, &pairs));
  ASSERT_EQ(cloud.GetPointCount(), 3);
  ASSERT_EQ(pairs.size(), 6u);
  for (int i = 0; i < 3; ++i) {
    // x minus 5 gives 0, 1, 2. Doubled, that is the old index 0, 2 or 4, whose first entry is 10 +
    // 10 * (2 * former).
    const int former = int(cloud.GetPointCoord(i)[0]) - 5;  // x 5, 6, 7 were points 0, 2, 4
    EXPECT_EQ(pairs[2 * i], 10 + 20 * former);
    EXPECT_EQ(pairs[2 * i + 1], 11 + 20 * former);
  }

  // Distance 0 removes nothing; a point exactly at the distance stays; a negative distance
  // counts as its size; a matrix moves the cloud first.
  cloud = fivePoints();
  EXPECT_TRUE(ModelProcess::RemoveOverlap(&cloud, nullptr, &reference, 0.0, nullptr));
  EXPECT_EQ(cloud.GetPointCount(), 5);
  EXPECT_TRUE(ModelProcess::RemoveOverlap(&cloud, nullptr, &reference, -0.5, nullptr));
  // -0.5 acts as 0.5. The point at 0.1 goes, and the point at exactly 0.5 stays, so only distances
  // strictly below the limit count.
  EXPECT_EQ(cloud.GetPointCount(), 4);  // 0.5 is kept, 0.1 goes
  RIR::Matrix4x4 shift;
  shift.InitIdentityTransform();
  shift.SetValue(0, 3, -100);
  EXPECT_TRUE(ModelProcess::RemoveOverlap(&cloud, &shift, &reference, 1.0, nullptr));
  EXPECT_EQ(cloud.GetPointCount(), 4);

  // Everything removed: empty cloud and pair list.
  cloud = fivePoints();
  pairs = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  // A distance of 100 reaches every point, so the pair list is emptied along with the cloud.
  EXPECT_TRUE(ModelProcess::RemoveOverlap(&cloud, nullptr, &reference, 100.0, &pairs));
  EXPECT_EQ(cloud.GetPointCount(), 0);
  EXPECT_TRUE(pairs.empty());

  // Refused, nothing changed: empty or missing reference, empty cloud, short pair list.
  cloud = fivePoints();
  RIR::PointCloud empty;
  std::vector<int> shortPairs = {1, 2, 3};
  EXPECT_FALSE(ModelProcess::RemoveOverlap(&cloud, nullptr, nullptr, 1.0, nullptr));
  EXPECT_FALSE(ModelProcess::RemoveOverlap(&cloud, nullptr, &empty, 1.0, nullptr));
  EXPECT_FALSE(ModelProcess::RemoveOverlap(&empty, nullptr, &reference, 1.0, nullptr));
  EXPECT_FALSE(ModelProcess::RemoveOverlap(&cloud, nullptr, &reference, 1.0, &shortPairs));
  // The counts checked after all four refusals show that none of them changed the cloud or the
  // short list.
  EXPECT_EQ(cloud.GetPointCount(), 5);
  EXPECT_EQ(shortPairs.size(), 3u);
}

}  // namespace
