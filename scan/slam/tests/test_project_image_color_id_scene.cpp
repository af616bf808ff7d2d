#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "geometry/foundation/PointCloudUtil.h"
#include "geometry/foundation/PointList.h"
#include "geometry/foundation/Services.h"
#include "geometry/texture/OptimiseTexture.h"
#include "scan/slam/tests/TextureFramesFixture.h"

// On the rendered scene, vertices the colour camera sees well inside the frame get the pixel
// they project to.
TEST(ProjectImageColorIdScene, FixtureVerticesLandOnTheirColourPixel) {
  RIR::SetThreadCount(2);
  TextureTest::TextureScene scene;
  const RIR::TriMesh& mesh = scene.Mesh();
  for (int i = 0; i < 2; ++i) {
    const TextureTest::TextureFrame& frame = scene.Frames()[i];
    double spacing = 0;
    RIR::PointCloudPointList list(frame.cloud.get());
    ASSERT_EQ(RIR::CalculatePointListDensity(&list, 5, spacing), 0);
    std::vector<std::pair<int, RIR::ImageColorId>> pairs;
    ASSERT_EQ(RIR::OptimiseTexture::ProjectImageColorIdToMesh(frame.cloud.get(), &frame.pose,
                                                         frame.ColorIds(i), 10 * spacing, &mesh,
                                                         false, pairs),
              0);
    int checked = 0, close = 0;
    double worst = 0;
    for (const auto& [v, id] : pairs) {
      EXPECT_EQ(id.GetImageIndex(), i);
      RIR::Vector3 w = mesh.GetVertexCoord(v);
      Eigen::Vector3d world(w.x, w.y, w.z);
      Eigen::Vector2d px;
      ASSERT_TRUE(scene.ProjectToColor(i, world, px));
      if (px.x() < 40 || px.y() < 40 || px.x() > 600 || px.y() > 440) continue;
      if (!scene.VisibleInColor(i, world)) continue;
      // Both the frame's pixels and the result are whole pixels (truncated).
      double err = std::max(std::fabs(id.GetLocalX() - std::floor(px.x())),
                            std::fabs(id.GetLocalY() - std::floor(px.y())));
      if (err <= 1.0) ++close;
      worst = std::max(worst, err);
      ++checked;
    }
    EXPECT_GT(checked, mesh.GetVertexCount() / 10);
    // A few vertices by depth edges take points the colour camera sees elsewhere (parallax).
    EXPECT_GE(close, checked * 99 / 100) << "worst " << worst;
  }
  RIR::SetThreadCount(0);
}
