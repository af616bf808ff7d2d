// The grid-based point fusion of the global fusion against the library's list fusion.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "geometry/cloud/SimplifyPointCloud.h"
#include "geometry/depthseq/detail/GlobalFuseDepthSeqsInternal.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/Services.h"

namespace RIR {
namespace {

// Rotation by angle radians about z, then the translation t.
Matrix4x4 Pose(double angle, const Vector3& t) {
  Matrix4x4 m;
  m.InitIdentityTransform();
  const double c = std::cos(angle), s = std::sin(angle);
  m.SetValue(0, 0, c);
  m.SetValue(0, 1, -s);
  m.SetValue(1, 0, s);
  m.SetValue(1, 1, c);
  m.SetValue(0, 3, t.x);
  m.SetValue(1, 3, t.y);
  m.SetValue(2, 3, t.z);
  return m;
}

// Noisy patches of a wavy surface around `centre`, dense enough that balls overlap and
// points compete for voxels.
std::vector<std::unique_ptr<PointCloud>> Patches(int count, int side, double step,
                                                 const Vector3& centre, bool color,
                                                 double spread = 0) {
  // The fixed seed means every run builds the same points, so a failure repeats.
  RirRand rnd(7);
  auto u = [&rnd]() { return rnd.GetRand() / 32767.0 - 0.5; };
  std::vector<std::unique_ptr<PointCloud>> out;
  for (int c = 0; c < count; ++c) {
    std::unique_ptr<PointCloud> cloud(new PointCloud(true, color, false));
    for (int i = 0; i < side; ++i)
      for (int j = 0; j < side; ++j) {
        // Grid positions are jittered by u within each step, so neighbouring points do not sit on
        // a regular lattice.
        const double x = (i + u()) * step, y = (j + u()) * step;
        const double z = 0.3 * std::sin(0.2 * x) * std::cos(0.15 * y) + 0.05 * u();
        Vector3 n(0.1 * u(), 0.1 * u(), 1);
        n.Normalise();
        // spread moves patch c by spread * c along x. At 0, all patches overlap around centre.
        const int id = cloud->InsertPoint(centre + Vector3(x + spread * c, y, z), n);
        if (color) cloud->SetPointColor(id, Vector3(0.5 + u(), 0.5, 0.5 - u()));
      }
    out.push_back(std::move(cloud));
  }
  return out;
}

// FusePointCloudList is the reference. FusePosedCloudList must reproduce its points, normals and
// colours index by index in every case.
TEST(GlobalPointFusion, MatchesTheListFusion) {
  struct Case {
    const char* name;
    Vector3 centre;
    double density;
    bool posed, color;
    double spread;
  };
  const Case cases[] = {
      {"plain", Vector3(1, 2, 3), 1.0, false, false, 0},
      {"posed, coloured", Vector3(-20, 5, 40), 0.7, true, true, 0},
      {"far from the origin", Vector3(4e5, -3e5, 1e5), 1.0, true, false, 0},
      // Cell indices beyond the grid's key range: the tree path gives the result.
      {"wide", Vector3(0, 0, 0), 1e-3, false, false, 3000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Four patches of 40 by 40 points, 1600 each, about 18 units across at step 0.45.
    auto clouds = Patches(4, 40, 0.45, c.centre, c.color, c.spread);
    std::vector<IPointCloud*> list;
    std::vector<Matrix4x4> poses;
    for (size_t k = 0; k < clouds.size(); ++k) {
      list.push_back(clouds[k].get());
      // Small moves about the data keep the patches overlapping.
      poses.push_back(Pose(0.01 * k, Vector3(0.3 * k, -0.2 * k, 0.05 * k)));
    }
    const std::vector<Matrix4x4>* p = c.posed ? &poses : nullptr;
    // This is a non-const copy because the list fusion takes the density by address. The grid
    // fusion is then given this variable's value as it stands after that call.
    double density = c.density;
    std::unique_ptr<PointCloud> want(
        FusePointCloudList(&list, p, nullptr, &density, 1.0, c.color));
    std::unique_ptr<PointCloud> got(detail::FusePosedCloudList(list, p, density, c.color));
    ASSERT_TRUE(want && got);
    // Points are compared index by index below, so both fusions must also emit them in the same
    // order.
    ASSERT_EQ(want->GetPointCount(), got->GetPointCount());
    ASSERT_GT(got->GetPointCount(), 100);
    EXPECT_EQ(want->HasNormal(), got->HasNormal());
    EXPECT_EQ(want->HasColor(), got->HasColor());
    // Same claims; only the summation order may differ.
    const double tol = 1e-6 * (1 + c.centre.Length());
    for (int i = 0; i < got->GetPointCount(); ++i) {
      ASSERT_LE(want->GetPointCoord(i).Distance(got->GetPointCoord(i)), tol) << i;
      ASSERT_LE(want->GetPointNormal(i).Distance(got->GetPointNormal(i)), 1e-6) << i;
      if (c.color) {
        // Colours get a far looser bound than coordinates and normals.
        ASSERT_LE(want->GetPointColor(i).Distance(got->GetPointColor(i)), 1e-2) << i;
      }
    }
  }
}

TEST(GlobalPointFusion, ConsumedCloudsAreFreedOnlyWhenMerged) {
  auto clouds = Patches(3, 30, 0.45, Vector3(3, 1, 2), false);
  std::vector<IPointCloud*> list;
  for (auto& c : clouds) list.push_back(c.get());
  std::unique_ptr<PointCloud> want(detail::FusePosedCloudList(list, nullptr, 1.0, false));
  // The function owns nothing of these: the list given as consumed holds copies we own.
  std::vector<IPointCloud*> owned;
  // GetCopy gives fresh clouds that this test owns and deletes at the end.
  for (auto& c : clouds) owned.push_back(c->GetCopy(true, false, false));
  // One pose for three clouds: a count mismatch that must make the call fail.
  std::vector<Matrix4x4> wrong(1);
  wrong[0].InitIdentityTransform();
  EXPECT_EQ(nullptr, detail::FusePosedCloudList(owned, &wrong, 1.0, false, &owned));
  for (IPointCloud* c : owned) EXPECT_NE(nullptr, c);  // invalid input consumes nothing
  std::unique_ptr<PointCloud> got(
      detail::FusePosedCloudList(owned, nullptr, 1.0, false, &owned));
  ASSERT_TRUE(want && got);
  // After a successful merge, every consumed entry is set to null, so the closing loop deletes
  // only null pointers.
  for (IPointCloud* c : owned) EXPECT_EQ(nullptr, c);
  ASSERT_EQ(want->GetPointCount(), got->GetPointCount());
  for (int i = 0; i < got->GetPointCount(); ++i)
    ASSERT_EQ(0.0, want->GetPointCoord(i).Distance(got->GetPointCoord(i))) << i;
  for (IPointCloud* c : owned) delete c;
}

// Each call breaks one rule: an empty list, one pose for two clouds, a cloud without normals
// beside one with them, a null entry, or a zero density.
TEST(GlobalPointFusion, InvalidInput) {
  auto clouds = Patches(2, 5, 1.0, Vector3(), false);
  std::vector<IPointCloud*> list{clouds[0].get(), clouds[1].get()};
  std::vector<Matrix4x4> one(1);
  one[0].InitIdentityTransform();
  PointCloud noNormals(false, false, false);
  noNormals.InsertPoint(Vector3(1, 1, 1));
  std::vector<IPointCloud*> mixed{clouds[0].get(), &noNormals};
  std::vector<IPointCloud*> withNull{clouds[0].get(), nullptr};
  EXPECT_EQ(nullptr, detail::FusePosedCloudList({}, nullptr, 1.0, false));
  EXPECT_EQ(nullptr, detail::FusePosedCloudList(list, &one, 1.0, false));
  EXPECT_EQ(nullptr, detail::FusePosedCloudList(mixed, nullptr, 1.0, false));
  EXPECT_EQ(nullptr, detail::FusePosedCloudList(withNull, nullptr, 1.0, false));
  EXPECT_EQ(nullptr, detail::FusePosedCloudList(list, nullptr, 0.0, false));
}

}  // namespace
}  // namespace RIR
