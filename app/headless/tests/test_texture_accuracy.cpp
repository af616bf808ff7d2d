#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <array>
#include <cmath>
#include <functional>
#include <vector>

#include "app/headless/TextureAccuracy.h"
#include "platform/scanner_sim/Scene.h"

namespace {

constexpr int kTexels = 512;
const RIR::Color4 kOrange(210, 120, 60, 255), kBlue(60, 140, 200, 255);

// A box with an orange and blue checker of 15 mm cells on a grey checkered floor. Its top face
// (80 x 80 mm at z = 60) and a strip of floor beside it (x from 60 to 120 mm) are meshed every
// 2 mm; the top takes the left half of the texture, the strip the right half.
struct Fixture {
  SIM::Scene scene;
  int box = -1;
  RIR::Matrix4x4 placement;  // the mesh's axes to the world
  TexturedMeshData mesh;

  Fixture() {
    scene.AddPlane(SIM::Pose::Identity(), 300, 300,
                   SIM::SurfaceTexture::MakeChecker(RIR::Color4(200, 200, 190, 255), RIR::Color4(90, 90, 100, 255), 20));
    SIM::Pose pose = SIM::Pose::Identity();
    pose.translate(Eigen::Vector3d(0, 0, 30));
    box = scene.AddBox(pose, Eigen::Vector3d(40, 40, 30), SIM::SurfaceTexture::MakeChecker(kOrange, kBlue, 15));
    // The mesh lies in axes of its own: turned 30 degrees about z and moved.
    placement.InitIdentityTransform();
    const double c = std::cos(0.5236), s = std::sin(0.5236);
    placement.SetValue(0, 0, c);
    placement.SetValue(0, 1, -s);
    placement.SetValue(1, 0, s);
    placement.SetValue(1, 1, c);
    placement.SetValue(0, 3, 10);
    placement.SetValue(1, 3, -20);
    placement.SetValue(2, 3, 5);
    const RIR::Matrix4x4 toMesh = placement.AffineInverse();
    addGrid(toMesh, -40, 60, 0.0);
    addGrid(toMesh, 60, 0, 0.5);
  }

  // 80 x 80 mm from (x0, -40) at height z, its texture coordinates from u0 over half the width.
  void addGrid(const RIR::Matrix4x4& toMesh, double x0, double z, double u0) {
    const int n = 40;
    const int base = static_cast<int>(mesh.mesh.vertices.size());
    std::vector<std::array<double, 2>> uv;
    for (int j = 0; j <= n; ++j)
      for (int i = 0; i <= n; ++i) {
        mesh.mesh.vertices.push_back(toMesh.TransformPoint(RIR::Vector3(x0 + 2.0 * i, -40 + 2.0 * j, z)));
        uv.push_back({u0 + 0.5 * i / n, static_cast<double>(j) / n});
      }
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) {
        const int a = j * (n + 1) + i;
        for (int v : {a, a + 1, a + n + 1, a + 1, a + n + 2, a + n + 1}) {
          mesh.mesh.triangles.push_back(base + v);
          mesh.cornerUVs.push_back(uv[v][0]);
          mesh.cornerUVs.push_back(uv[v][1]);
        }
      }
  }

  // A texture painted from the world point of each texel (v up: row 0 is v = 1).
  QImage paint(const std::function<RIR::Color4(const Eigen::Vector3d&, bool top)>& colour) const {
    QImage image(kTexels, kTexels, QImage::Format_RGB32);
    for (int y = 0; y < kTexels; ++y)
      for (int x = 0; x < kTexels; ++x) {
        const double u = static_cast<double>(x) / (kTexels - 1), v = 1 - static_cast<double>(y) / (kTexels - 1);
        const bool top = u < 0.5;
        const Eigen::Vector3d p(top ? -40 + 160 * u : 60 + 160 * (u - 0.5), -40 + 80 * v, top ? 60 : 0);
        const RIR::Color4 c = colour(p, top);
        image.setPixel(x, y, qRgb(c.r, c.g, c.b));
      }
    return image;
  }

  RIR::Color4 truth(const Eigen::Vector3d& p, bool top) const {
    return scene.Albedo(top ? box : 0, 0, p);
  }
};

TEST(TextureAccuracy, ScoresTheTextureAgainstTheCheckerItShows) {
  const Fixture f;
  // Shading darkens the texels without changing their hue.
  auto shaded = [](RIR::Color4 c) {
    return RIR::Color4(static_cast<uint8_t>(0.6 * c.r), static_cast<uint8_t>(0.6 * c.g), static_cast<uint8_t>(0.6 * c.b), 255);
  };
  struct Case {
    const char* name;
    std::function<RIR::Color4(const Eigen::Vector3d&, bool)> paint;
    double minAgreement, maxAgreement, minGround, maxGround;
  } cases[] = {
      {"the truth", [&](const Eigen::Vector3d& p, bool top) { return f.truth(p, top); }, 0.99, 1.0, 0, 5},
      {"the truth, shaded", [&](const Eigen::Vector3d& p, bool top) { return shaded(f.truth(p, top)); }, 0.99, 1.0, 0, 5},
      // One cell along: every cell shows its neighbour's colour.
      {"one cell off", [&](const Eigen::Vector3d& p, bool top) { return f.truth(p + Eigen::Vector3d(15, 0, 0), top); },
       0.0, 0.01, 0, 5},
      // Rows read the other way up: mirrored about a cell border, every cell shows the other colour.
      {"rows upside down",
       [&](const Eigen::Vector3d& p, bool top) { return f.truth(Eigen::Vector3d(p.x(), -p.y(), p.z()), top); },
       0.0, 0.01, 0, 5},
      // A 20 x 10 mm patch of the object's colour on the floor strip.
      {"object colour on the floor",
       [&](const Eigen::Vector3d& p, bool top) {
         if (!top && p.x() > 80 && p.x() < 100 && p.y() > 0 && p.y() < 10) return shaded(kBlue);
         return f.truth(p, top);
       },
       0.99, 1.0, 170, 230},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TextureAccuracy a = ScoreTexture(f.mesh, f.paint(c.paint), f.placement, f.scene, {}, 100000);
    ASSERT_TRUE(a.valid);
    // The top holds a third of the mesh's area, less the cell borders it leaves out.
    EXPECT_GT(a.objectSamples, 10000);
    EXPECT_GT(a.groundSamples, 40000);
    EXPECT_GE(a.objectAgreement, c.minAgreement);
    EXPECT_LE(a.objectAgreement, c.maxAgreement);
    EXPECT_EQ(a.objectUnpainted, 0);
    EXPECT_GE(a.groundObjectColourMm2, c.minGround);
    EXPECT_LE(a.groundObjectColourMm2, c.maxGround);
  }
}

TEST(TextureAccuracy, BlackTexelsAndUnseenSurfaceAreToldApart) {
  const Fixture f;
  const QImage black = f.paint([](const Eigen::Vector3d&, bool) { return RIR::Color4(0, 0, 0, 255); });
  TextureAccuracy a = ScoreTexture(f.mesh, black, f.placement, f.scene, {}, 50000);
  ASSERT_TRUE(a.valid);
  EXPECT_EQ(a.objectAgreement, 0);
  EXPECT_EQ(a.objectUnpainted, 1);
  // Registered points only over the floor strip: the box top is not scored.
  std::vector<RIR::Vector3> registered;
  const RIR::Matrix4x4 toMesh = f.placement.AffineInverse();
  for (double y = -40; y <= 40; y += 1)
    for (double x = 60; x <= 140; x += 1) registered.push_back(toMesh.TransformPoint(RIR::Vector3(x, y, 0)));
  a = ScoreTexture(f.mesh, black, f.placement, f.scene, registered, 50000);
  EXPECT_FALSE(a.valid);
  EXPECT_EQ(a.objectSamples, 0);
  EXPECT_GT(a.groundSamples, 20000);
}

}  // namespace
