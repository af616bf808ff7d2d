// The whole path of a scan: live frames through the engine's registration entry, then global
// fusion, meshing and texturing, as the scan processor runs them one after the other.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "geometry/foundation/Color.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/TriMesh.h"
#include "scan/slam/SLAMManager.h"
#include "scan/slam/tests/FusionFixtures.h"
#include "scan/slam/tests/SlamFixtures.h"
#include "scan/slam/tests/SlamGlobalProbe.h"
#include "scan/utils/ParamParser.h"
#include "scan/utils/tests/TempFolder.h"

namespace {

using Probe = QN::SLAMManagerGlobalProbe;
using QN::test::OrbitFrames;

// RMS distance (mm) of the cloud's points over the plate to the plate's true surface, the
// cloud taken from the engine's world (the first frame's camera) to the scene's.
double PlateRms(const RIR::PointCloud& cloud, const RIR::Matrix4x4& toScene, int& counted) {
  double sum = 0;
  counted = 0;
  for (int i = 0; i < cloud.GetPointCount(); ++i) {
    const RIR::Vector3 p = toScene.TransformPoint(cloud.GetPointCoord(i));
    if (std::fabs(p[0]) > 50 || std::fabs(p[1]) > 50) continue;
    const double dz = p[2] - (3.0 + QN::test::BumpHeight(p[0], p[1]));
    sum += dz * dz;
    ++counted;
  }
  return counted ? std::sqrt(sum / counted) : 1e9;
}

TEST(ScanToTexture, LiveFramesBecomeAFusedCloudAMeshAndATexture) {
  qn_test::TempFolder folder;
  QN::SLAMManager engine;
  // The built-in parameters (the layered texts are cached process-wide, which other tests of
  // this executable check from a clean start).
  ASSERT_TRUE(engine.init(folder.Path().c_str(), QN::ParamParser()));
  const OrbitFrames& f = OrbitFrames::Get();
  QN::test::PrepareForOrbitColour(engine);
  const std::vector<uint8_t> rgb =
      QN::test::ColourBytes(OrbitFrames::kWidth, OrbitFrames::kHeight);

  int accepted = 0;
  for (int i = 0; i < OrbitFrames::kCount; ++i) {
    const std::vector<uint16_t>& d = f.depth[i];
    engine.addDepthFrame(d.data(), d.size(), rgb.data(), rgb.size(), 0);
    accepted += engine.mLastErrorCode == QN::REG_DEPTH_OK;
    engine.process();
  }
  ASSERT_GT(accepted, OrbitFrames::kCount * 3 / 4);

  ASSERT_TRUE(engine.generatePointCloud());
  RIR::PointCloud* cloud = Probe::finalCloud(engine);
  ASSERT_NE(cloud, nullptr);
  EXPECT_TRUE(cloud->HasColor());
  int counted = 0;
  const double rms = PlateRms(*cloud, f.truth[0], counted);
  EXPECT_GT(counted, 1000);
  EXPECT_LT(rms, Probe::outputDensity(engine)) << "output density "
                                               << Probe::outputDensity(engine);

  Probe::values(engine).mMeshQualityFloat = -1;  // one level coarser: quicker, still a mesh
  ASSERT_TRUE(engine.generateMeshByLevel(0, false, false));
  RIR::TriMesh* mesh = Probe::finalMesh(engine);
  ASSERT_NE(mesh, nullptr);
  EXPECT_GT(mesh->GetTriangleCount(), 1000);
  EXPECT_TRUE(mesh->HasVertexColor());
  EXPECT_EQ(engine.getMeshProgress(), 100);

  ASSERT_TRUE(engine.generateTexture());
  RIR::ImageInfo* texture = Probe::texture(engine);
  ASSERT_NE(texture, nullptr);
  EXPECT_EQ(texture->width, 2048);
  EXPECT_EQ(texture->height, 2048);
  EXPECT_EQ(Probe::textureCoords(engine)->size(),
            6 * static_cast<size_t>(Probe::finalMesh(engine)->GetTriangleCount()));
  EXPECT_EQ(engine.getTextureProgress(), 100);
}

}  // namespace
