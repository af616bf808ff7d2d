#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "geometry/foundation/PointCloud.h"
#include "geometry/texture/QNMeshTexture.h"

using QN::MeshTextureUtils;

namespace {

// Frames on the x axis with identity poses; each point's pixel is (x, 7) so that the pixel
// lists can be checked against the clouds after points move.
struct MaskFrames {
  std::vector<std::unique_ptr<RIR::PointCloud>> owned;
  std::vector<RIR::IPointCloud*> clouds;
  std::vector<std::vector<int>> pixels;
  std::vector<RIR::Matrix4x4> poses;

  void Add(const std::vector<double>& xs) {
    owned.push_back(std::make_unique<RIR::PointCloud>());
    std::vector<int> px;
    for (double x : xs) {
      owned.back()->InsertPoint(RIR::Vector3(x, 0, 0));
      px.push_back(static_cast<int>(x * 10));
      px.push_back(7);
    }
    clouds.push_back(owned.back().get());
    pixels.push_back(px);
    RIR::Matrix4x4 pose;
    pose.InitIdentityTransform();
    poses.push_back(pose);
  }
  std::vector<double> Xs(int k) const {
    std::vector<double> xs;
    for (int j = 0; j < clouds[k]->GetPointCount(); ++j) xs.push_back(clouds[k]->GetPointCoord(j)[0]);
    return xs;
  }
  void ExpectPixelsFollowPoints() const {
    for (size_t k = 0; k < clouds.size(); ++k) {
      ASSERT_EQ(pixels[k].size(), 2u * clouds[k]->GetPointCount());
      for (int j = 0; j < clouds[k]->GetPointCount(); ++j) {
        EXPECT_EQ(pixels[k][2 * j], static_cast<int>(clouds[k]->GetPointCoord(j)[0] * 10));
        EXPECT_EQ(pixels[k][2 * j + 1], 7);
      }
    }
  }
};

std::vector<double> Sorted(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v;
}

}  // namespace

TEST(ProcessImageMask, NoMaskListsOrEmptyMasksTouchNothing) {
  MaskFrames f;
  f.Add({0, 1, 2});
  f.Add({0.5, 1.5});
  std::vector<std::vector<int>> none;
  EXPECT_TRUE(MeshTextureUtils::ProcessImageMask(f.clouds, f.pixels, none, f.poses, 3.0));
  std::vector<std::vector<int>> empty(2);
  EXPECT_TRUE(MeshTextureUtils::ProcessImageMask(f.clouds, f.pixels, empty, f.poses, 3.0));
  EXPECT_EQ(f.Xs(0), (std::vector<double>{0, 1, 2}));
  EXPECT_EQ(f.Xs(1), (std::vector<double>{0.5, 1.5}));
}

// Points strictly inside the radius of another frame's masked point go, with their pixels; a
// point at exactly the radius stays; the masking frame itself keeps its points.
TEST(ProcessImageMask, DeletesWithinRadiusAndKeepsPixelListsAligned) {
  MaskFrames f;
  f.Add({0, 50});
  f.Add({3, 2.5, 10, -1, 20, 30});
  std::vector<std::vector<int>> masks = {{0}, {}};
  ASSERT_TRUE(MeshTextureUtils::ProcessImageMask(f.clouds, f.pixels, masks, f.poses, 3.0));
  EXPECT_EQ(f.Xs(0), (std::vector<double>{0, 50}));
  EXPECT_EQ(Sorted(f.Xs(1)), (std::vector<double>{3, 10, 20, 30}));
  f.ExpectPixelsFollowPoints();
}

// Frame 0's mask deletes frame 1's first point, which moves frame 1's last point into its
// slot. Frame 1's mask (built before the call) names that last point by its old id: it must
// still mask the point at 200 (so frame 2's point at 201 goes), and the deleted point drops
// out of the mask.
TEST(ProcessImageMask, LaterMasksFollowEarlierDeletions) {
  MaskFrames f;
  f.Add({0.5});
  f.Add({0, 100, 200});
  f.Add({1, 201, 150});
  std::vector<std::vector<int>> masks = {{0}, {0, 2}, {}};
  ASSERT_TRUE(MeshTextureUtils::ProcessImageMask(f.clouds, f.pixels, masks, f.poses, 3.0));
  EXPECT_EQ(Sorted(f.Xs(1)), (std::vector<double>{100, 200}));
  ASSERT_EQ(masks[1].size(), 1u);
  EXPECT_EQ(f.clouds[1]->GetPointCoord(masks[1][0])[0], 200);
  EXPECT_EQ(f.Xs(2), (std::vector<double>{150}));
  f.ExpectPixelsFollowPoints();
}

// Indices outside the cloud are skipped instead of throwing on the texture worker.
TEST(ProcessImageMask, OutOfRangeMaskIndicesAreSkipped) {
  MaskFrames f;
  f.Add({0, 1});
  f.Add({0.2, 40});
  std::vector<std::vector<int>> masks = {{0, 7, -1}, {99}};
  ASSERT_TRUE(MeshTextureUtils::ProcessImageMask(f.clouds, f.pixels, masks, f.poses, 3.0));
  EXPECT_EQ(f.Xs(1), (std::vector<double>{40}));
  EXPECT_EQ(f.Xs(0), (std::vector<double>{0, 1}));
  f.ExpectPixelsFollowPoints();
}
