#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "geometry/foundation/PointCloudUtil.h"
#include "geometry/foundation/PointList.h"
#include "geometry/foundation/Services.h"
#include "geometry/texture/OptimiseTexture.h"
#include "geometry/texture/tests/ProjectionTestScene.h"

using namespace RIR;
using TextureTest::PlaneFrame;

namespace {

using Pairs = std::vector<std::pair<int, ImageColorId>>;

int Project(const PlaneFrame& frame, const TriMesh& mesh, double density, Pairs& out,
            bool holes = false, const Matrix4x4* pose = nullptr) {
  return OptimiseTexture::ProjectImageColorIdToMesh(frame.cloud.get(), pose, frame.ids, density,
                                                    &mesh, holes, out);
}

const ImageColorId* Find(const Pairs& pairs, int v) {
  for (const auto& p : pairs)
    if (p.first == v) return &p.second;
  return nullptr;
}

}  // namespace

TEST(ProjectImageColorId, BadInputLeavesOutputUntouched) {
  PlaneFrame frame(20, 1.0);
  auto meshPtr = TextureTest::MakePlaneMesh(4, 2.0, 0.3, 100.0);
  TriMesh& mesh = *meshPtr;
  TriMesh noNormals;
  for (int v = 0; v < mesh.GetVertexCount(); ++v) noNormals.InsertVertex(mesh.GetVertexCoord(v));
  noNormals.InsertTriangle(0, 1, 2);
  PlaneFrame invalid(20, 1.0);
  for (auto& id : invalid.ids) id.Set(-1, 0, 0);
  std::vector<ImageColorId> shortIds(frame.ids.begin(), frame.ids.end() - 1);
  const Pairs sentinel = {{7, ImageColorId(3, 4, 5)}};
  struct Case {
    const char* name;
    const IPointCloud* cloud;
    const std::vector<ImageColorId>* ids;
    double density;
    const ITriMesh* mesh;
  } cases[] = {
      {"null cloud", nullptr, &frame.ids, 3, &mesh},
      {"null mesh", frame.cloud.get(), &frame.ids, 3, nullptr},
      {"id count", frame.cloud.get(), &shortIds, 3, &mesh},
      {"density", frame.cloud.get(), &frame.ids, 0, &mesh},
      {"no vertex normals", frame.cloud.get(), &frame.ids, 3, &noNormals},
      {"no valid point", invalid.cloud.get(), &invalid.ids, 3, &mesh},
  };
  for (const Case& c : cases) {
    Pairs out = sentinel;
    EXPECT_EQ(OptimiseTexture::ProjectImageColorIdToMesh(c.cloud, nullptr, *c.ids, c.density,
                                                         c.mesh, false, out),
              -2)
        << c.name;
    ASSERT_EQ(out.size(), 1u) << c.name;
    EXPECT_EQ(out[0].first, 7) << c.name;
  }
}

// The plane's pixels are affine in position, so the fit reproduces them; truncation toward
// zero gives 12 for 12.9.
TEST(ProjectImageColorId, AffineFitReproducesPixelsTruncated) {
  SetThreadCount(1);
  PlaneFrame frame(20, 1.0);  // pixel = (2x + 20, 2y + 40)
  auto meshPtr = TextureTest::MakePlaneMesh(4, 2.0, 0.0, 100.0);
  TriMesh& mesh = *meshPtr;
  // Move vertex 0 to x = -3.55, y = 1.45: pixel (12.9, 42.9).
  mesh.SetVertexCoord(0, Vector3(-3.55, 1.45, 100.0));
  Pairs pairs;
  ASSERT_EQ(Project(frame, mesh, 3.0, pairs), 0);
  EXPECT_EQ(static_cast<int>(pairs.size()), mesh.GetVertexCount());
  const ImageColorId* id = Find(pairs, 0);
  ASSERT_NE(id, nullptr);
  EXPECT_EQ(id->GetImageIndex(), 0);
  EXPECT_EQ(id->GetLocalX(), 12);
  EXPECT_EQ(id->GetLocalY(), 42);
  // A null pose is the identity.
  Matrix4x4 identity;
  identity.InitIdentityTransform();
  Pairs withPose;
  ASSERT_EQ(Project(frame, mesh, 3.0, withPose, false, &identity), 0);
  ASSERT_EQ(withPose.size(), pairs.size());
  for (size_t i = 0; i < pairs.size(); ++i) {
    EXPECT_EQ(withPose[i].first, pairs[i].first);
    EXPECT_EQ(withPose[i].second.GetLocalX(), pairs[i].second.GetLocalX());
  }
  SetThreadCount(0);
}

// Each case moves vertex 0 of a small plane mesh; whether it gets a pair.
TEST(ProjectImageColorId, ViewTestsAndNeighbourRules) {
  SetThreadCount(1);
  PlaneFrame frame(20, 1.0);  // points on z = 100, x, y in -20 .. 20
  const double kDeg = M_PI / 180.0;
  struct Case {
    const char* name;
    Vector3 pos;
    Vector3 normal;
    double density;
    bool expectPair;
  } cases[] = {
      {"frontal", Vector3(0.3, 0.3, 100), Vector3(0, 0, -1), 3.0, true},
      {"turned 79 degrees", Vector3(0.3, 0.3, 100),
       Vector3(std::sin(79 * kDeg), 0, -std::cos(79 * kDeg)), 3.0, true},
      {"turned 81 degrees", Vector3(0.3, 0.3, 100),
       Vector3(std::sin(81 * kDeg), 0, -std::cos(81 * kDeg)), 3.0, false},
      {"beyond the reach", Vector3(29.5, 0, 100), Vector3(0, 0, -1), 30.0, false},
      {"off the depth band", Vector3(0.3, 0.3, 100.2), Vector3(0, 0, -1), 3.0, false},
      {"no point within the density", Vector3(0.5, 0.5, 100), Vector3(0, 0, -1), 0.7, false},
      {"beyond the surface's edge", Vector3(21.5, 0.2, 100), Vector3(0, 0, -1), 3.0, false},
      {"at the edge, inside", Vector3(19.8, 0.2, 100), Vector3(0, 0, -1), 3.0, true},
  };
  for (const Case& c : cases) {
    auto meshPtr = TextureTest::MakePlaneMesh(4, 2.0, 0.0, 100.0);
  TriMesh& mesh = *meshPtr;
    mesh.SetVertexCoord(0, c.pos);
    mesh.SetVertexNormal(0, c.normal);
    Pairs pairs;
    ASSERT_EQ(Project(frame, mesh, c.density, pairs), 0) << c.name;
    EXPECT_EQ(Find(pairs, 0) != nullptr, c.expectPair) << c.name;
  }
  SetThreadCount(0);
}

// One selected point (or collinear ones) leaves the 3 x 3 matrix singular: the mean pixel.
TEST(ProjectImageColorId, SingularFitGivesTheMeanPixel) {
  SetThreadCount(1);
  // A single row of points: collinear.
  PlaneFrame frame(20, 1.0, /*singleRow=*/true);
  auto meshPtr = TextureTest::MakePlaneMesh(4, 2.0, 0.0, 100.0);
  TriMesh& mesh = *meshPtr;
  mesh.SetVertexCoord(0, Vector3(0.2, 0.0, 100));
  Pairs pairs;
  // Density 1.5 selects x = -1, 0, 1 (pixels 18, 20, 22): mean 20, row 40.
  ASSERT_EQ(Project(frame, mesh, 1.5, pairs), 0);
  const ImageColorId* id = Find(pairs, 0);
  ASSERT_NE(id, nullptr);
  EXPECT_EQ(id->GetLocalX(), 20);
  EXPECT_EQ(id->GetLocalY(), 40);
  SetThreadCount(0);
}

// A gap in the cloud: vertices over it get nothing without the hole pass, and the pass fills
// a gap ringed by vertices with ids but not one bordered mostly by out-of-view vertices.
TEST(ProjectImageColorId, HolePassFillsRingedGaps) {
  SetThreadCount(1);
  PlaneFrame frame(20, 1.0, false, /*holeRadius=*/4.0);
  auto meshPtr = TextureTest::MakePlaneMesh(10, 2.0, 0.1, 100.0);
  TriMesh& mesh = *meshPtr;  // x, y in -10 .. 10
  std::set<int> overGap;
  for (int v = 0; v < mesh.GetVertexCount(); ++v)
    if (mesh.GetVertexCoord(v).Length() > 0 &&
        Vector3(mesh.GetVertexCoord(v).x, mesh.GetVertexCoord(v).y, 0).Length() < 2.5)
      overGap.insert(v);
  ASSERT_FALSE(overGap.empty());
  Pairs off, on;
  ASSERT_EQ(Project(frame, mesh, 1.2, off, false), 0);
  ASSERT_EQ(Project(frame, mesh, 1.2, on, true), 0);
  for (int v : overGap) EXPECT_EQ(Find(off, v), nullptr) << v;
  for (int v : overGap) {
    const ImageColorId* id = Find(on, v);
    ASSERT_NE(id, nullptr) << v;
    Vector3 p = mesh.GetVertexCoord(v);
    EXPECT_NEAR(id->GetLocalX(), 2 * p.x + 20, 1.0);
    EXPECT_NEAR(id->GetLocalY(), 2 * p.y + 40, 1.0);
  }
  // Turn every vertex outside the gap but one ring away from the camera: the gap's border is
  // now mostly out of view and stays empty.
  for (int v = 0; v < mesh.GetVertexCount(); ++v) {
    Vector3 p = mesh.GetVertexCoord(v);
    double r = Vector3(p.x, p.y, 0).Length();
    if (r >= 2.5 && !(r < 5.0 && p.x > 0 && p.y > 0)) mesh.SetVertexNormal(v, Vector3(1, 0, 0));
  }
  Pairs mostlyOut;
  ASSERT_EQ(Project(frame, mesh, 1.2, mostlyOut, true), 0);
  for (int v : overGap) EXPECT_EQ(Find(mostlyOut, v), nullptr) << v;
  SetThreadCount(0);
}

// A box on the ground, seen by a depth camera whose colour camera sits beside it: behind the
// box lies ground that the depth camera sees and the colour camera does not, and the pixels of
// the points there show the box. Such ground gets no pixel of this frame; every pixel given
// shows the vertex's own surface; ground both cameras see keeps its pixels.
TEST(ProjectImageColorId, SurfaceHiddenFromTheColourCameraGetsNoPixel) {
  using TextureTest::BoxOnGround;
  using TextureTest::RigFrame;
  SetThreadCount(2);
  const RigFrame frame(Vector3(0, -140, 90), Vector3(0, 0, 10), 0);
  auto mesh = BoxOnGround::MakeMesh(1.5);
  const Matrix4x4 toWorld = frame.pose;
  PointCloudPointList points(frame.cloud.get());
  double spacing = 0;
  ASSERT_EQ(CalculatePointListDensity(&points, 5, spacing), 0);
  const double density = 10 * spacing;
  Pairs pairs;
  ASSERT_EQ(OptimiseTexture::ProjectImageColorIdToMesh(frame.cloud.get(), &toWorld, frame.ids,
                                                       density, mesh.get(), false, pairs),
            0);
  std::vector<const ImageColorId*> byVertex(mesh->GetVertexCount(), nullptr);
  for (const auto& p : pairs) byVertex[p.first] = &p.second;

  int hiddenGround = 0, hiddenWithPixel = 0, clearGround = 0, clearWithPixel = 0, wrong = 0;
  for (int v = 0; v < mesh->GetVertexCount(); ++v) {
    const Vector3 p = mesh->GetVertexCoord(v);
    const ImageColorId* id = byVertex[v];
    // Off the box's edges, where a pixel truncated past the fold shows another face.
    const int extremes = (std::fabs(p.x) == BoxOnGround::kBox) + (std::fabs(p.y) == BoxOnGround::kBox) +
                         (p.z == BoxOnGround::kHeight);
    if (id != nullptr && extremes < 2 &&
        frame.SeenAt(id->GetLocalX(), id->GetLocalY()).Distance(p) > density)
      ++wrong;
    const bool ground = p.z == 0 && (std::fabs(p.x) > BoxOnGround::kBox + 1 ||
                                     std::fabs(p.y) > BoxOnGround::kBox + 1);
    if (!ground || !BoxOnGround::Sees(frame.depthEye, p) || !frame.InBothFields(p, 10)) continue;
    // Clearly hidden: the colour camera's ray meets the box well before the ground.
    Vector3 d = p - frame.colourEye;
    const double length = d.Normalise();
    if (BoxOnGround::Hit(frame.colourEye, d) < length - density) {
      ++hiddenGround;
      hiddenWithPixel += id != nullptr;
    } else if (BoxOnGround::Sees(frame.colourEye, p) &&
               BoxOnGround::Sees(frame.colourEye, p + Vector3(3, 0, 0)) &&
               BoxOnGround::Sees(frame.colourEye, p - Vector3(3, 0, 0)) &&
               std::fabs(p.x) < BoxOnGround::kGround - 5 && std::fabs(p.y) < BoxOnGround::kGround - 5) {
      ++clearGround;
      clearWithPixel += id != nullptr;
    }
  }
  ASSERT_GT(hiddenGround, 50);  // the scene shows the fault
  EXPECT_EQ(hiddenWithPixel, 0) << "of " << hiddenGround;
  EXPECT_EQ(wrong, 0);
  EXPECT_GT(clearWithPixel, 0.95 * clearGround) << clearWithPixel << " of " << clearGround;
  SetThreadCount(0);
}
