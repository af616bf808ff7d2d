#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "geometry/foundation/Constants.h"
#include "geometry/foundation/TriMesh.h"
#include "geometry/reconstruct/Curvature.h"
#include "geometry/reconstruct/tests/mesh_fixtures.h"
#include "geometry/testsupport/LogCapture.h"

using namespace RIR;
using namespace mesh_fixtures;
using RIR::testsupport::LogCapture;

namespace {

std::vector<double> Gauss(const ITriMesh& mesh) {
  std::vector<double> k;
  EXPECT_EQ(Curvature::ComputeGaussCurvature(&mesh, k), 0);
  EXPECT_EQ(static_cast<int>(k.size()), mesh.GetVertexCount());
  return k;
}

// Grid vertex id of MakeGrid(n, n).
int GridId(int n, int i, int j) { return j * (n + 1) + i; }

}  // namespace

TEST(Curvature, AngleDefectPerVertex) {
  auto flat = MakeGrid(4, 4);
  auto saddle = MakeGrid(4, 4);
  for (int v = 0; v < saddle->GetVertexCount(); ++v) {
    Vector3 p = saddle->GetVertexCoord(v);
    saddle->SetVertexCoord(v, Vector3(p.x, p.y, 0.3 * (p.x - 2) * (p.y - 2)));
  }
  auto cube = MakeCube(2);
  // Cone: a regular fan of 8 whose apex is lifted, closed by a flat base fan below.
  TriMesh cone;
  cone.InsertVertex(Vector3(0, 0, 1));   // apex
  cone.InsertVertex(Vector3(0, 0, 0));   // base centre
  for (int i = 0; i < 8; ++i)
    cone.InsertVertex(Vector3(std::cos(RIR_PI * i / 4), std::sin(RIR_PI * i / 4), 0));
  for (int i = 0; i < 8; ++i) {
    cone.InsertTriangle(0, 2 + i, 2 + (i + 1) % 8);
    cone.InsertTriangle(1, 2 + (i + 1) % 8, 2 + i);
  }
  // A triangle whose first two corners coincide, and a vertex no triangle uses.
  TriMesh pinched;
  pinched.InsertVertex(Vector3(0, 0, 0));
  pinched.InsertVertex(Vector3(0, 0, 0));
  pinched.InsertVertex(Vector3(1, 0, 0));
  pinched.InsertVertex(Vector3(5, 5, 5));
  pinched.InsertTriangle(0, 1, 2);

  const std::vector<double> kFlat = Gauss(*flat), kSaddle = Gauss(*saddle), kCone = Gauss(cone),
                            kCube = Gauss(*cube), kPinched = Gauss(pinched);
  // Snapped cosines of 45 degrees leave a residue of one or two grid steps.
  EXPECT_NEAR(kFlat[GridId(4, 2, 2)], 0.0, 1e-9);  // inside a flat region
  EXPECT_NEAR(kFlat[GridId(4, 2, 0)], 0.0, 1e-9);  // straight stretch of boundary: pi - pi
  EXPECT_NEAR(kFlat[GridId(4, 0, 0)], RIR_PI / 2, 1e-9);  // boundary corner
  EXPECT_LT(kSaddle[GridId(4, 2, 2)], -1e-3);
  EXPECT_GT(kCone[0], 1e-3);
  EXPECT_NEAR(kCone[1], 0.0, 1e-9);  // flat base centre
  // Cube corners: three right angles meet, 2 pi - 3 pi / 2.
  for (int v = 0; v < cube->GetVertexCount(); ++v) {
    Vector3 p = cube->GetVertexCoord(v);
    if (std::fabs(std::fabs(p.x) - 1) + std::fabs(std::fabs(p.y) - 1) +
            std::fabs(std::fabs(p.z) - 1) < 1e-12) {
      EXPECT_NEAR(kCube[v], RIR_PI / 2, 1e-9);
    }
  }
  EXPECT_NEAR(kPinched[0], RIR_PI / 2, 1e-9);  // a boundary vertex: pi - pi / 2
  EXPECT_NEAR(kPinched[1], RIR_PI / 2, 1e-9);
  EXPECT_NEAR(kPinched[2], RIR_PI, 1e-9);      // angle 0 at the third corner
  EXPECT_NEAR(kPinched[3], 2 * RIR_PI, 1e-9);  // unused vertex
}

TEST(Curvature, ClosedSurfaceSumsToFourPi) {
  for (int level : {1, 3}) {
    auto sphere = MakeIcosphere(level);
    double sum = 0;
    for (double k : Gauss(*sphere)) sum += k;
    EXPECT_NEAR(sum, 4 * RIR_PI, 1e-8) << level;
  }
  auto cube = MakeCube(3);
  double sum = 0;
  for (double k : Gauss(*cube)) sum += k;
  EXPECT_NEAR(sum, 4 * RIR_PI, 1e-8);
}

TEST(Curvature, ValuesAreSnappedToTheGrid) {
  auto sphere = MakeIcosphere(2);
  for (double k : Gauss(*sphere)) {
    const double steps = k / 1e-10;
    EXPECT_NEAR(steps, std::round(steps), 1e-3);
  }
}

TEST(Curvature, BadInputLeavesTheOutput) {
  TriMesh twoVertices;
  twoVertices.InsertVertex(Vector3(0, 0, 0));
  twoVertices.InsertVertex(Vector3(1, 0, 0));
  TriMesh noTriangle;
  for (int i = 0; i < 3; ++i) noTriangle.InsertVertex(Vector3(i, 0, 0));
  struct Case {
    const ITriMesh* mesh;
    const char* line;
  } cases[] = {
      {nullptr, "Curvature::ComputeGaussCurvature input triMesh is NULL"},
      {&twoVertices, "Curvature::ComputeGaussCurvature invalid vertexCount: 2 triangleCount: 0"},
      {&noTriangle, "Curvature::ComputeGaussCurvature invalid vertexCount: 3 triangleCount: 0"}};
  for (const Case& c : cases) {
    LogCapture log;
    std::vector<double> k = {7.0};
    EXPECT_EQ(Curvature::ComputeGaussCurvature(c.mesh, k), -2);
    EXPECT_EQ(k, std::vector<double>{7.0});
    EXPECT_NE(log.Text().find(c.line), std::string::npos) << c.line;
  }
}
