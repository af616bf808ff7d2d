#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "geometry/foundation/Matrix4x4.h"
#include "geometry/foundation/TriMesh.h"
#include "geometry/texture/detail/ColourCameraView.h"

using RIR::Vector2;
using RIR::Vector3;
using RIR::detail::ColourCameraView;

namespace {

// Points spread through a box in front of the camera, with the pixels that `project` gives
// them, truncated as the pipeline's pixel lists are.
template <typename Map>
void MakePoints(int count, bool flat, Map project, std::vector<Vector3>& coords,
                std::vector<Vector2>& pixels, std::vector<unsigned char>& valid) {
  std::mt19937 random(5);
  std::uniform_real_distribution<double> unit(-1, 1);
  coords.clear();
  pixels.clear();
  for (int i = 0; i < count; ++i) {
    const Vector3 p(40 * unit(random), 30 * unit(random), flat ? 150.0 : 150 + 40 * unit(random));
    const Vector2 px = project(p);
    coords.push_back(p);
    pixels.emplace_back(std::floor(px.x), std::floor(px.y));
  }
  valid.assign(count, 1);
}

// A pinhole camera 25 to the right of the frame's origin, looking along z.
Vector2 Pinhole(const Vector3& p) {
  return Vector2(300 * (p.x - 25) / p.z + 160, 300 * p.y / p.z + 120);
}

// A square of side 2h centred at (cx, cy) on z, as two triangles.
void AddSquare(RIR::TriMesh& mesh, double cx, double cy, double h, double z) {
  const int a = mesh.InsertVertex(Vector3(cx - h, cy - h, z));
  const int b = mesh.InsertVertex(Vector3(cx + h, cy - h, z));
  const int c = mesh.InsertVertex(Vector3(cx + h, cy + h, z));
  const int d = mesh.InsertVertex(Vector3(cx - h, cy + h, z));
  mesh.InsertTriangle(a, b, c);
  mesh.InsertTriangle(a, c, d);
}

}  // namespace

// A square at z = 120 in front of a wall at z = 200, seen by the fitted camera from (25, 0, 0):
// what lies behind the square by more than the tolerance is hidden, nothing else.
TEST(ColourCameraView, FittedPinholeHidesWhatLiesBehindANearerSurface) {
  std::vector<Vector3> coords;
  std::vector<Vector2> pixels;
  std::vector<unsigned char> valid;
  MakePoints(3000, false, Pinhole, coords, pixels, valid);
  ColourCameraView view;
  ASSERT_TRUE(view.Fit(coords, pixels, valid));
  RIR::TriMesh mesh;
  AddSquare(mesh, 25, 0, 10, 120);
  AddSquare(mesh, 25, 0, 100, 200);
  RIR::Matrix4x4 identity;
  identity.InitIdentityTransform();
  view.Render(&mesh, identity, Vector2(0, 0), Vector2(319, 239));
  ASSERT_TRUE(view.Ready());
  // Behind the square's middle as the camera sees it (the ray from (25, 0, 0)).
  const Vector3 behind(25 + 3 * 200.0 / 120, 2 * 200.0 / 120, 200);
  struct Case {
    const char* name;
    Vector3 point;
    double tolerance;
    bool hidden;
  } cases[] = {
      {"wall behind the square", behind, 1.0, true},
      {"wall beside the square", Vector3(25 + 40, 0, 200), 1.0, false},
      {"on the square", Vector3(28, 2, 120), 1.0, false},
      {"just behind the square, within the tolerance",
       Vector3(25 + 3 * 121 / 120.0, 2 * 121 / 120.0, 121), 2.0, false},
      {"behind by more than the tolerance", Vector3(25 + 3 * 130 / 120.0, 2 * 130 / 120.0, 130),
       2.0, true},
      // The camera's own offset matters: from the origin this point would be behind the square.
      {"behind it for a camera at the origin only", Vector3(50, 0, 200), 1.0, false},
      {"behind the camera", Vector3(25, 0, -50), 1.0, false},
  };
  for (const Case& c : cases) EXPECT_EQ(view.Hidden(c.point, c.tolerance), c.hidden) << c.name;
  // Within the edge margin beside the square's drawn edge the wall still counts as hidden
  // (edge pixels mix the square's colour); two pixels beyond the margin, not.
  const double edge = 25 + 10 * 200.0 / 120;  // the square's right edge, projected onto the wall
  const double pixel = 200 / 300.0;            // on the wall
  const int margin = ColourCameraView::kEdgeMargin;
  EXPECT_TRUE(view.Hidden(Vector3(edge + (margin - 0.5) * pixel, 0, 200), 1.0));
  EXPECT_FALSE(view.Hidden(Vector3(edge + (margin + 2) * pixel, 0, 200), 1.0));
}

// Maps that pin down no camera: nothing is ever hidden.
TEST(ColourCameraView, NoCameraFromPixelsThatAreNoPerspectiveView) {
  struct Case {
    const char* name;
    int count;
    bool flat;
    Vector2 (*project)(const Vector3&);
  } cases[] = {
      {"affine map", 3000, false,
       [](const Vector3& p) { return Vector2(2 * p.x + 20, 2 * p.y + 40); }},
      {"points on one plane", 3000, true, Pinhole},
      {"under 12 points", 11, false, Pinhole},
      {"pixels unrelated to the points", 3000, false,
       [](const Vector3& p) {
         return Vector2(std::fmod(std::fabs(p.x * 7919.0), 320.0),
                        std::fmod(std::fabs(p.z * 104729.0), 240.0));
       }},
  };
  RIR::TriMesh mesh;
  AddSquare(mesh, 25, 0, 10, 120);
  AddSquare(mesh, 25, 0, 100, 200);
  RIR::Matrix4x4 identity;
  identity.InitIdentityTransform();
  for (const Case& c : cases) {
    std::vector<Vector3> coords;
    std::vector<Vector2> pixels;
    std::vector<unsigned char> valid;
    MakePoints(c.count, c.flat, c.project, coords, pixels, valid);
    ColourCameraView view;
    EXPECT_FALSE(view.Fit(coords, pixels, valid)) << c.name;
    view.Render(&mesh, identity, Vector2(0, 0), Vector2(319, 239));
    EXPECT_FALSE(view.Ready()) << c.name;
    EXPECT_FALSE(view.Hidden(Vector3(30, 2, 200), 1.0)) << c.name;
  }
  // Invalid points take no part: the pinhole points fit, and a wild invalid one changes nothing.
  std::vector<Vector3> coords;
  std::vector<Vector2> pixels;
  std::vector<unsigned char> valid;
  MakePoints(3000, false, Pinhole, coords, pixels, valid);
  for (int i = 0; i < 1500; ++i) {
    coords.emplace_back(1e3 * i, -7, 3);
    pixels.emplace_back(5, 5);
    valid.push_back(0);
  }
  ColourCameraView view;
  EXPECT_TRUE(view.Fit(coords, pixels, valid));
}
