#include <gtest/gtest.h>

#include <cmath>

#include "geometry/foundation/PointCloudUtil.h"
#include "geometry/foundation/PointList.h"
#include "geometry/foundation/Services.h"
#include "geometry/texture/OptimiseTexture.h"
#include "scan/slam/tests/TextureFramesFixture.h"

using RIR::CalculatePointListDensity;
using RIR::FUSE_DIRECT;
using RIR::ImageColorId;
using RIR::OptimiseTexture;
using RIR::PointCloudPointList;
using RIR::SetThreadCount;
using RIR::TriMesh;
using RIR::Vector3;

// The colour-id flow on the rendered scene with a region no camera sees: projection of every
// frame, direct fusion, interpolation. The unseen vertices get no candidate, and afterwards
// their corners carry a pixel close to where the chosen camera sees them.
TEST(ColorIdFlow, UnseenRegionIsFilledNearItsTrueProjection) {
  SetThreadCount(2);
  TextureTest::TextureSceneOptions o;
  o.unseenCentre = Eigen::Vector3d(10, -5, SIM::AsymmetricBumpsHeight(10, -5, o.size));
  o.unseenRadius = 12;
  TextureTest::TextureScene scene(o);
  const TriMesh& mesh = scene.Mesh();
  const int V = mesh.GetVertexCount();
  std::vector<std::vector<ImageColorId>> lists(V);
  for (int i = 0; i < static_cast<int>(scene.Frames().size()); ++i) {
    const TextureTest::TextureFrame& f = scene.Frames()[i];
    PointCloudPointList points(f.cloud.get());
    double spacing = 0;
    ASSERT_EQ(CalculatePointListDensity(&points, 5, spacing), 0);
    std::vector<std::pair<int, ImageColorId>> pairs;
    ASSERT_EQ(OptimiseTexture::ProjectImageColorIdToMesh(f.cloud.get(), &f.pose, f.ColorIds(i),
                                                         10 * spacing, &mesh, false, pairs),
              0);
    for (const auto& [v, id] : pairs)
      if (id.GetLocalX() >= 0 && id.GetLocalX() < f.image.width && id.GetLocalY() >= 0 &&
          id.GetLocalY() < f.image.height)
        lists[v].push_back(id);
  }
  auto distance = [&](int v) {
    Vector3 p = mesh.GetVertexCoord(v);
    return (Eigen::Vector3d(p.x, p.y, p.z) - o.unseenCentre).norm();
  };
  int unseen = 0;
  for (int v = 0; v < V; ++v)
    if (distance(v) < 8) {
      EXPECT_TRUE(lists[v].empty()) << v;
      ++unseen;
    }
  ASSERT_GT(unseen, 5);
  std::vector<ImageColorId> pool;
  std::vector<int> faces;
  ASSERT_EQ(OptimiseTexture::FuseImageColorIds(&mesh, lists, pool, faces, FUSE_DIRECT, nullptr,
                                               nullptr, nullptr, nullptr),
            0);
  ASSERT_EQ(OptimiseTexture::InterpolateFaceImageColorIds(&mesh, pool, faces), 0);
  int checked = 0;
  for (int t = 0; t < mesh.GetTriangleCount(); ++t) {
    int tri[3];
    mesh.GetTriangleVertexIds(t, tri);
    for (int k = 0; k < 3; ++k) {
      if (distance(tri[k]) >= 8) continue;
      const int e = faces[3 * t + k];
      ASSERT_GE(e, 0);
      const ImageColorId& id = pool[e];
      Vector3 p = mesh.GetVertexCoord(tri[k]);
      Eigen::Vector2d px;
      ASSERT_TRUE(scene.ProjectToColor(id.GetImageIndex(), Eigen::Vector3d(p.x, p.y, p.z), px));
      // The fill is smooth in the mesh, the true pixels follow the bumps in perspective: a
      // gap some 50 pixels across lands within a few pixels. Vertices within a few pixels of
      // a nearer bump take no pixel from a frame (its colour camera may not see them), which
      // widens the gap the fill bridges by as much.
      EXPECT_NEAR(id.GetLocalX(), px.x(), 20.0);
      EXPECT_NEAR(id.GetLocalY(), px.y(), 20.0);
      ++checked;
    }
  }
  EXPECT_GT(checked, 0);
  SetThreadCount(0);
}
