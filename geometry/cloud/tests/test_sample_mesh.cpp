/*
 * Tests SampleMesh's uniform and geometry sampling of triangle meshes into corner vertices, points
 * on sharp edges and points inside faces, and ConstructSamplePointCloud, which turns those samples
 * into a point cloud. RunSampler takes the uniform call only for a weight of exactly 1.0, and the
 * geometry call otherwise. ExpectSame compares two runs field by field to show results repeat
 * exactly, and ExpectInside checks that edge and barycentric weights are strictly inside. Scenes
 * include a single triangle whose boundary is sampled as a hole loop, a cube with sharp edges, a
 * mesh of zero area and a bow tie whose hole search fails.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "geometry/cloud/SampleMesh.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/TriMesh.h"
#include "geometry/testsupport/LogCapture.h"

using RIR::testsupport::LogCapture;

using namespace RIR;

namespace {

// Each inner vector holds the three vertex indices of one triangle.
typedef std::vector<std::vector<int>> Tris;

// Passed as the sharp angle in radians; the cube's 90 degree edges exceed it, while its flat face
// diagonals do not.
const double kSharp = 0.872664625997165;  // 50 degrees

// Vertices are inserted in list order, so triangle indices refer to positions in pts.
std::unique_ptr<TriMesh> MakeMesh(const std::vector<Vector3>& pts, const Tris& tris) {
  auto mesh = std::make_unique<TriMesh>();
  for (const Vector3& p : pts) mesh->InsertVertex(p);
  for (const auto& t : tris) mesh->InsertTriangle(t[0], t[1], t[2]);
  return mesh;
}

// Two triangles per side, listed side by side, so faces 2s and 2s + 1 lie on side s, which the
// per-side count relies on.
std::unique_ptr<TriMesh> Cube() {
  return MakeMesh({Vector3(0, 0, 0), Vector3(1, 0, 0), Vector3(1, 1, 0), Vector3(0, 1, 0),
                   Vector3(0, 0, 1), Vector3(1, 0, 1), Vector3(1, 1, 1), Vector3(0, 1, 1)},
                  {{0, 2, 1}, {0, 3, 2}, {0, 1, 5}, {0, 5, 4}, {1, 2, 6}, {1, 6, 5},
                   {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}, {4, 5, 6}, {4, 6, 7}});
}

std::unique_ptr<TriMesh> Equilateral() {
  return MakeMesh({Vector3(0, 0, 0), Vector3(1, 0, 0), Vector3(0.5, std::sqrt(3.0) / 2, 0)},
                  {{0, 1, 2}});
}

// One sampler run: the three output lists and its return code.
struct Samples {
  std::vector<PointOnTriangle> faces;
  std::vector<PointOnEdge> edges;
  std::vector<int> corners;
  int result = 0;
};

Samples RunSampler(const ITriMesh* mesh, int count, double weight, bool ignoreHoles,
            double sharp = kSharp) {
  Samples s;
  // Only an exact 1.0 calls UniformSample; any other weight, even 1 - 1e-16, goes through
  // GeometrySample.
  if (weight == 1.0) {
    s.result = SampleMesh::UniformSample(mesh, count, sharp, s.faces, s.edges, s.corners,
                                         ignoreHoles);
  } else {
    s.result = SampleMesh::GeometrySample(mesh, count, sharp, weight, s.faces, s.edges,
                                          s.corners, ignoreHoles);
  }
  return s;
}

// Weights are compared with exact equality, so two runs must match bit for bit; only x and y of
// the face weights are compared.
void ExpectSame(const Samples& a, const Samples& b) {
  ASSERT_EQ(a.result, b.result);
  EXPECT_EQ(a.corners, b.corners);
  ASSERT_EQ(a.edges.size(), b.edges.size());
  for (size_t i = 0; i < a.edges.size(); ++i) {
    EXPECT_EQ(a.edges[i].mVertexIdStart, b.edges[i].mVertexIdStart);
    EXPECT_EQ(a.edges[i].mVertexIdEnd, b.edges[i].mVertexIdEnd);
    EXPECT_EQ(a.edges[i].mWeight, b.edges[i].mWeight);
  }
  ASSERT_EQ(a.faces.size(), b.faces.size());
  for (size_t i = 0; i < a.faces.size(); ++i) {
    EXPECT_EQ(a.faces[i].mFaceId, b.faces[i].mFaceId);
    EXPECT_EQ(a.faces[i].mWeights.x, b.faces[i].mWeights.x);
    EXPECT_EQ(a.faces[i].mWeights.y, b.faces[i].mWeights.y);
  }
}

// What the hole filling relies on: samples on their faces, strictly inside their edges.
void ExpectInside(const Samples& s, int faceCount) {
  for (const PointOnEdge& e : s.edges) {
    EXPECT_GT(e.mWeight, 0.0);
    EXPECT_LT(e.mWeight, 1.0);
    // An end id of -1 would mean the sample has no edge to lie on.
    EXPECT_NE(e.mVertexIdEnd, -1);
  }
  for (const PointOnTriangle& f : s.faces) {
    EXPECT_GE(f.mFaceId, 0);
    EXPECT_LT(f.mFaceId, faceCount);
    EXPECT_GT(f.mWeights.x, 0.0);
    EXPECT_GT(f.mWeights.y, 0.0);
    EXPECT_GT(f.mWeights.z, 0.0);
    // The three barycentric weights must sum to 1 within 1e-12.
    EXPECT_NEAR(f.mWeights.x + f.mWeights.y + f.mWeights.z, 1.0, 1e-12);
  }
}

}  // namespace

TEST(SampleMesh, SingleTriangleWithoutHoles) {
  auto mesh = Equilateral();
  // With holes ignored, one sample lands inside the only face, with no corners or edges.
  Samples s = RunSampler(mesh.get(), 1, 1.0, true);
  ASSERT_EQ(s.result, 0);
  EXPECT_TRUE(s.corners.empty());
  EXPECT_TRUE(s.edges.empty());
  ASSERT_EQ(s.faces.size(), 1u);
  EXPECT_EQ(s.faces[0].mFaceId, 0);
  ExpectInside(s, 1);
}

TEST(SampleMesh, EquilateralTriangleHoleLoopIsACurve) {
  auto mesh = Equilateral();
  LogCapture log;
  // Holes are searched this time, so the open boundary is sampled as a loop.
  Samples s = RunSampler(mesh.get(), 10, 1.0, false);
  ASSERT_EQ(s.result, 0);
  EXPECT_TRUE(s.corners.empty());
  // The loop is [2, 1, 0]: segment (2, 1) takes three points, (1, 0) one, the closing
  // segment (0, 2) none.
  const struct {
    int a, b;
    double w;
  } expected[] = {{2, 1, 0.75}, {2, 1, 0.5}, {2, 1, 0.25}, {1, 0, 0.5}};
  ASSERT_EQ(s.edges.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(s.edges[i].mVertexIdStart, expected[i].a) << i;
    EXPECT_EQ(s.edges[i].mVertexIdEnd, expected[i].b) << i;
    EXPECT_DOUBLE_EQ(s.edges[i].mWeight, expected[i].w) << i;
  }
  // The 10 samples split into 4 on the loop and 6 inside the face.
  EXPECT_EQ(s.faces.size(), 6u);
  ExpectInside(s, 1);
  // rfind from position 0 checks that the log starts with the timing line.
  EXPECT_EQ(log.Text().rfind("SampleMesh::Sample time: total ", 0), 0u);
  ExpectSame(s, RunSampler(mesh.get(), 10, 1.0, false));
}

TEST(SampleMesh, CubeCornersEdgesAndFaces) {
  auto cube = Cube();
  // With 5 or 8 samples only corners are returned, the first count vertex ids in order.
  for (int count : {5, 8}) {
    Samples s = RunSampler(cube.get(), count, 1.0, false);
    ASSERT_EQ(s.result, 0) << count;
    std::vector<int> expected;
    for (int v = 0; v < count; ++v) expected.push_back(v);
    EXPECT_EQ(s.corners, expected);
    EXPECT_TRUE(s.edges.empty());
    EXPECT_TRUE(s.faces.empty());
  }

  Samples s = RunSampler(cube.get(), 100, 1.0, false);
  ASSERT_EQ(s.result, 0);
  EXPECT_EQ(s.corners.size(), 8u);
  EXPECT_EQ(s.corners.size() + s.edges.size() + s.faces.size(), 100u);
  // More edge samples than the twelve edges, so some edges carry several.
  EXPECT_GT(s.edges.size(), 12u);
  ExpectInside(s, 12);
  // Only the twelve cube edges are sharp: no sample on a face diagonal.
  for (const PointOnEdge& e : s.edges) {
    const Vector3 d = cube->GetVertexCoord(e.mVertexIdStart) - cube->GetVertexCoord(e.mVertexIdEnd);
    // A length of 1 means a cube edge; a face diagonal would be sqrt(2).
    EXPECT_DOUBLE_EQ(d.Length(), 1.0);
  }
  // Every side gets its share of the face samples.
  std::vector<int> perSide(6, 0);
  // Integer division by 2 maps each face to its side.
  for (const PointOnTriangle& f : s.faces) ++perSide[f.mFaceId / 2];
  for (int side = 0; side < 6; ++side) EXPECT_GT(perSide[side], 0) << side;
  ExpectSame(s, RunSampler(cube.get(), 100, 1.0, false));
}

TEST(SampleMesh, UniformAndGeometryPaths) {
  auto cube = Cube();
  // UpdateNormal supplies the vertex normals that the geometry path needs.
  cube->UpdateNormal();
  Samples uniform = RunSampler(cube.get(), 60, 1.0, true);
  ASSERT_EQ(uniform.result, 0);
  // Just below 1 by less than the tolerance is still the uniform path.
  ExpectSame(uniform, RunSampler(cube.get(), 60, 1 - 1e-16, true));

  Samples geometry = RunSampler(cube.get(), 60, 0.5, true);
  ASSERT_EQ(geometry.result, 0);
  EXPECT_EQ(geometry.corners.size() + geometry.edges.size() + geometry.faces.size(), 60u);
  ExpectInside(geometry, 12);
  ExpectSame(geometry, RunSampler(cube.get(), 60, 0.5, true));

  // The geometry path blends vertex normals: without them it refuses instead of throwing.
  auto bare = Cube();
  LogCapture log;
  Samples refused = RunSampler(bare.get(), 60, 0.5, true);
  EXPECT_EQ(refused.result, -2);
  EXPECT_EQ(log.Text(), "SampleMeshInternal: triMesh has no vertex normal\n");
}

TEST(SampleMesh, InvalidInputZeroAreaAndFailedHoleSearch) {
  auto mesh = Equilateral();
  // Two vertices and no triangles.
  auto two = MakeMesh({Vector3(0, 0, 0), Vector3(1, 0, 0)}, {});
  struct Case {
    const char* name;
    const ITriMesh* mesh;
    int count;
    double weight;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"null", nullptr, 5, 1.0,
       "SampleMeshInternal: invalid input triMesh == NULL || sampleCount < 0\n"},
      {"zero count", mesh.get(), 0, 1.0,
       "SampleMeshInternal: invalid input triMesh == NULL || sampleCount < 0\n"},
      {"two vertices", two.get(), 5, 1.0, "SampleMeshInternal: vertexCount < 3 || faceCount < 1\n"},
      {"negative weight", mesh.get(), 5, -0.25, "SampleMeshInternal: invalid unformWeight -0.25\n"},
      {"weight above 1", mesh.get(), 5, 1.5, "SampleMeshInternal: invalid unformWeight 1.5\n"},
  };
  for (const Case& c : cases) {
    Samples s;
    // The sentinel 42 shows that failing calls leave the corner list untouched.
    s.corners = {42};
    LogCapture log;
    EXPECT_EQ(SampleMesh::GeometrySample(c.mesh, c.count, kSharp, c.weight, s.faces, s.edges,
                                         s.corners, true),
              -2)
        << c.name;
    EXPECT_EQ(log.Text(), c.line) << c.name;
    EXPECT_EQ(s.corners, std::vector<int>{42}) << c.name;
  }

  // All corners in one point: every edge counts as sharp, the corners are listed, then the
  // zero area ends the call.
  auto flat = MakeMesh(std::vector<Vector3>(4, Vector3(1, 1, 1)),
                       {{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {0, 3, 2}});
  {
    LogCapture log;
    Samples s = RunSampler(flat.get(), 10, 1.0, true);
    // The corners are written before the zero-area check ends the call with -3.
    EXPECT_EQ(s.result, -3);
    EXPECT_EQ(s.corners, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(log.Text(), "SampleMeshInternal: faceArea < REAL_TOL\n");
  }

  // Two triangles touching at a vertex: the hole search fails, sampling goes on without holes.
  auto bowTie = MakeMesh({Vector3(0, 0, 0), Vector3(1, 0, 0), Vector3(0, 1, 0),
                          Vector3(-1, 0, 0), Vector3(0, -1, 0)},
                         {{0, 1, 2}, {0, 3, 4}});
  LogCapture log;
  Samples s = RunSampler(bowTie.get(), 6, 1.0, false);
  ASSERT_EQ(s.result, 0);
  EXPECT_EQ(s.corners, std::vector<int>{0});  // four boundary edges meet there
  EXPECT_TRUE(s.edges.empty());
  // The 6 samples are the one corner plus 5 face points.
  EXPECT_EQ(s.faces.size(), 5u);
  // find is used instead of equality because other lines may be logged around these two.
  EXPECT_NE(log.Text().find("FindTriMeshHoles: input mesh is not manifold\n"
                            "SampleMeshInternal: FindHole failed, but continue to sample mesh\n"),
            std::string::npos);
}

TEST(SampleMesh, ConstructSamplePointCloud) {
  auto cube = Cube();
  cube->UpdateNormal();
  Samples s = RunSampler(cube.get(), 30, 1.0, false);
  ASSERT_EQ(s.result, 0);
  PointCloud cloud;
  // The cloud starts with one point; after the call it holds exactly the 30 samples.
  cloud.InsertPoint(Vector3(9, 9, 9));
  ASSERT_EQ(ConstructSamplePointCloud(&cloud, cube.get(), s.faces, s.edges, s.corners), 0);
  ASSERT_EQ(cloud.GetPointCount(), 30);
  EXPECT_TRUE(cloud.HasNormal());
  const PointOnEdge& e = s.edges[0];
  // Samples are laid out as edges, then faces, then corners; an edge point is start x weight + end
  // x (1 - weight).
  const Vector3 p0 = cube->GetVertexCoord(e.mVertexIdStart) * e.mWeight +
                     cube->GetVertexCoord(e.mVertexIdEnd) * (1 - e.mWeight);
  EXPECT_NEAR(cloud.GetPointCoord(0).x, p0.x, 1e-6);
  EXPECT_NEAR(cloud.GetPointNormal(0).Length(), 1.0, 1e-6);
  const int firstFace = static_cast<int>(s.edges.size());
  // A face sample takes its triangle's normal.
  const Vector3 n = cube->GetTriangleNormal(s.faces[0].mFaceId);
  EXPECT_NEAR(cloud.GetPointNormal(firstFace).z, n.z, 1e-6);
  const int firstCorner = firstFace + static_cast<int>(s.faces.size());
  EXPECT_NEAR(cloud.GetPointCoord(firstCorner).x, cube->GetVertexCoord(s.corners[0]).x, 1e-6);

  auto bare = Cube();
  LogCapture log;
  // A cube without normals is refused with -2, and the cloud keeps its 30 points.
  EXPECT_EQ(ConstructSamplePointCloud(&cloud, bare.get(), s.faces, s.edges, s.corners), -2);
  EXPECT_EQ(cloud.GetPointCount(), 30);  // untouched
  EXPECT_EQ(ConstructSamplePointCloud(nullptr, cube.get(), s.faces, s.edges, s.corners), -2);
  EXPECT_EQ(log.Text(),
            "ConstructSamplePointCloud: triMesh has no vertex or triangle normal\n"
            "ConstructSamplePointCloud: pointCloud == NULL || triMesh == NULL\n");
}
