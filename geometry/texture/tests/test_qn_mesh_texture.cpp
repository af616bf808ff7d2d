#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "geometry/foundation/Color.h"
#include "geometry/foundation/TriMesh.h"
#include "geometry/texture/QNMeshTexture.h"
#include "geometry/texture/detail/MeshTextureDetail.h"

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
