#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "geometry/foundation/Color.h"
#include "geometry/foundation/Services.h"
#include "geometry/foundation/TriMesh.h"
#include "geometry/texture/QNMeshTexture.h"
#include "geometry/texture/detail/MeshTextureDetail.h"
#include "geometry/texture/tests/ProjectionTestScene.h"

using QN::MeshTextureUtils;

TEST(MeshTextureProgress, SimulatedPartAndStages) {
  MeshTextureUtils::ResetProgress();
  int last = 0;
  for (int i = 0; i < 200; ++i) last = MeshTextureUtils::GetProgress();
  EXPECT_EQ(last, 27);
  MeshTextureUtils::SetProgress(MeshTextureUtils::PROGRESS_TEXTURE_IMAGE);
  EXPECT_EQ(MeshTextureUtils::GetProgress(), 80);
  MeshTextureUtils::SetProgress(MeshTextureUtils::PROGRESS_DONE);
  EXPECT_EQ(MeshTextureUtils::GetProgress(), 100);
  MeshTextureUtils::ResetProgress();
  EXPECT_EQ(MeshTextureUtils::GetProgress(), 0);
}

TEST(SetMeshTriangleUV, WritesAndSwitchesOnOnlyWithEnoughIds) {
  RIR::TriMesh mesh;
  for (int i = 0; i < 4; ++i) mesh.InsertVertex(RIR::Vector3(i % 2, i / 2, 0));
  mesh.InsertTriangle(0, 1, 3);
  mesh.InsertTriangle(0, 3, 2);
  const std::vector<double> uv = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6};
  const std::vector<int> few = {0, 1, 2, 2, 1};
  EXPECT_FALSE(MeshTextureUtils::SetMeshTriangleUV(&mesh, &uv, &few));
  const std::vector<int> outside = {0, 1, 2, 2, 1, 3};
  EXPECT_FALSE(MeshTextureUtils::SetMeshTriangleUV(&mesh, &uv, &outside));
  EXPECT_FALSE(mesh.HasTriangleTexCoord());
  const std::vector<int> ids = {0, 1, 2, 2, 1, 0};
  ASSERT_TRUE(MeshTextureUtils::SetMeshTriangleUV(&mesh, &uv, &ids));
  EXPECT_TRUE(mesh.HasTriangleTexCoord());
  EXPECT_EQ(mesh.GetTriangleTexcoord(1, 0)[0], 0.5);
  EXPECT_EQ(mesh.GetTriangleTexcoord(1, 0)[1], 0.6);
  EXPECT_EQ(mesh.GetTriangleTexcoord(1, 2)[1], 0.2);
}

TEST(GetVertexIndexByUV, FirstVertexStrictlyWithinTolerance) {
  RIR::TriMesh mesh;
  for (int i = 0; i < 3; ++i) mesh.InsertVertex(RIR::Vector3(i, 0, 0));
  testing::internal::CaptureStdout();
  EXPECT_EQ(MeshTextureUtils::GetVertexIndexByUV(&mesh, 0, 0, 1, 1), -1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("GetVertexIndexByUV HasVertexTexCoord error"),
            std::string::npos);
  mesh.SetHasVertexTexCoord(true);
  mesh.SetVertexTexcoord(0, RIR::Vector3(0.25, 0.5, 0));
  mesh.SetVertexTexcoord(1, RIR::Vector3(0.5, 0.5, 0));
  mesh.SetVertexTexcoord(2, RIR::Vector3(0.5, 0.5, 0));
  EXPECT_EQ(MeshTextureUtils::GetVertexIndexByUV(&mesh, 0.5f, 0.5f, 0.01f, 0.01f), 1);
  EXPECT_EQ(MeshTextureUtils::GetVertexIndexByUV(&mesh, 0.25f, 0.5f, 0.01f, 0.01f), 0);
  // 0.25 away with a tolerance of exactly 0.25: outside.
  EXPECT_EQ(MeshTextureUtils::GetVertexIndexByUV(&mesh, 0.0f, 0.5f, 0.25f, 0.01f), -1);
  EXPECT_EQ(MeshTextureUtils::GetVertexIndexByUV(&mesh, 0.0f, 0.5f, 0.2501f, 0.01f), 0);
}

// A pixel whose column passes the image width, or whose row passes its height, has no colour
// for levelling, even where the combined index still lies inside the pixel list.
TEST(LevellingCornerColors, PixelsOutsideTheImageHaveNoImage) {
  const std::vector<std::vector<RIR::Color4>> images = {
      std::vector<RIR::Color4>(12, RIR::Color4(1, 2, 3, 255))};
  const std::vector<int> infos = {4, 3};
  const std::vector<RIR::ImageColorId> ids = {
      RIR::ImageColorId(0, 3, 2), RIR::ImageColorId(0, 5, 0), RIR::ImageColorId(0, 0, 3),
      RIR::ImageColorId(-1, 0, 0), RIR::ImageColorId(0, -1, 1), RIR::ImageColorId(1, 0, 0)};
  std::vector<RIR::Color4> colors;
  std::vector<int> imageIds;
  QN::detail::CornerColors(ids, images, infos, colors, imageIds);
  EXPECT_EQ(imageIds, (std::vector<int>{0, -1, -1, -1, -1, -1}));
  EXPECT_EQ(colors[0][2], 3);
  EXPECT_EQ(colors[1][3], 0);
}

// Two frames of a box on the ground: the first frame's colour camera cannot see the ground just
// behind the box that its depth camera sees, and the second frame's can. The direct fusion
// takes the lowest frame that sees a face, so without a visibility test that ground took the
// first frame's pixels, which show the box. Every corner whose vertex some colour camera sees
// names a pixel that shows the vertex's own surface.
TEST(ComputeImageColorIdTask, GroundHiddenFromOneColourCameraTakesTheOther) {
  using TextureTest::BoxOnGround;
  using TextureTest::RigFrame;
  RIR::SetThreadCount(2);
  const RigFrame views[2] = {RigFrame(RIR::Vector3(0, -140, 90), RIR::Vector3(0, 0, 10), 0),
                             RigFrame(RIR::Vector3(-60, 130, 140), RIR::Vector3(0, 0, 10), 1)};
  auto mesh = BoxOnGround::MakeMesh(1.5);
  std::vector<RIR::IPointCloud*> clouds;
  std::vector<RIR::Matrix4x4> poses;
  std::vector<std::vector<int>> pixelLists;
  std::vector<RIR::ImageInfo> imageStore(2);
  std::vector<RIR::ImageInfo*> images;
  for (int i = 0; i < 2; ++i) {
    clouds.push_back(views[i].cloud.get());
    poses.push_back(views[i].pose);
    pixelLists.push_back(views[i].pixels);
    imageStore[i].width = RigFrame::kColourWidth;
    imageStore[i].height = RigFrame::kColourHeight;
    imageStore[i].pixels.assign(RigFrame::kColourWidth * RigFrame::kColourHeight, RIR::Color4());
    images.push_back(&imageStore[i]);
  }
  const double density = 10 * 1.0;  // about ten point spacings at this range
  std::vector<RIR::ImageColorId> colorIds;
  std::vector<std::vector<RIR::Color4>> refImages;
  std::vector<int> refInfos;
  QN::ComputeImageColorIdTask task(mesh.get(), &clouds, &poses, &pixelLists, &images, &colorIds,
                                   &refImages, &refInfos, RIR::FUSE_DIRECT, false);
  ASSERT_EQ(task.Run(), 0);
  ASSERT_EQ(colorIds.size(), 3 * static_cast<size_t>(mesh->GetTriangleCount()));

  int hiddenCorners = 0, hiddenFromSecond = 0, seenCorners = 0, wrong = 0;
  for (int f = 0; f < mesh->GetTriangleCount(); ++f) {
    int tri[3];
    mesh->GetTriangleVertexIds(f, tri);
    for (int k = 0; k < 3; ++k) {
      const RIR::Vector3 p = mesh->GetVertexCoord(tri[k]);
      const RIR::ImageColorId& id = colorIds[3 * f + k];
      bool sees[2];
      for (int i = 0; i < 2; ++i)
        sees[i] = BoxOnGround::Sees(views[i].colourEye, p) &&
                  BoxOnGround::Sees(views[i].depthEye, p) && views[i].InBothFields(p, 10);
      // Box edges fold (a pixel truncated past one shows another face); the ground's rim has
      // points on one side only.
      const int extremes = (std::fabs(p.x) == BoxOnGround::kBox) +
                           (std::fabs(p.y) == BoxOnGround::kBox) + (p.z == BoxOnGround::kHeight);
      const bool onEdge = extremes >= 2 || std::fabs(p.x) > BoxOnGround::kGround - 5 ||
                          std::fabs(p.y) > BoxOnGround::kGround - 5;
      if (!(sees[0] || sees[1]) || onEdge) continue;
      ++seenCorners;
      const RigFrame& chosen = views[id.GetImageIndex() == 1 ? 1 : 0];
      if (chosen.SeenAt(id.GetLocalX(), id.GetLocalY()).Distance(p) > density) ++wrong;
      // Ground the first depth camera sees and its colour camera clearly does not.
      RIR::Vector3 d = p - views[0].colourEye;
      const double length = d.Normalise();
      if (p.z == 0 && sees[1] && BoxOnGround::Sees(views[0].depthEye, p) &&
          views[0].InBothFields(p, 10) && BoxOnGround::Hit(views[0].colourEye, d) < length - density) {
        ++hiddenCorners;
        hiddenFromSecond += id.GetImageIndex() == 1;
      }
    }
  }
  ASSERT_GT(hiddenCorners, 100);  // the scene shows the fault
  EXPECT_EQ(hiddenFromSecond, hiddenCorners);
  EXPECT_LT(wrong, seenCorners / 1000 + 1) << "of " << seenCorners;
  RIR::SetThreadCount(0);
}
