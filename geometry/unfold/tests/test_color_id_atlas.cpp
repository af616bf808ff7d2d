#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <set>
#include <string>
#include <vector>

#include "geometry/foundation/Color.h"
#include "geometry/foundation/TriMesh.h"
#include "geometry/testsupport/LogCapture.h"
#include "geometry/unfold/UVLayout.h"
#include "geometry/unfold/UnfoldMesh.h"
#include "unfold_fixtures.h"

using namespace RIR;
using unfold_test::MakeGrid;

namespace {

// One colour id per face corner, in the order the texture pipeline fuses them.
struct CornerIds {
  std::vector<ImageColorId> ids;
  std::vector<int> index;
  void Add(int image, int x, int y) {
    index.push_back(static_cast<int>(ids.size()));
    ids.emplace_back(image, x, y);
  }
};

struct Atlas {
  int result = 0;
  std::vector<double> uv;
  std::vector<int> faceIds;
};

Atlas MakeAtlas(const TriMesh& mesh, const CornerIds& corners) {
  Atlas a;
  a.result = UnfoldMesh::GenerateUVAtlasByImageColorId(&mesh, corners.ids, corners.index, &a.uv,
                                                       &a.faceIds);
  return a;
}

// Faces grouped by the atlas pairs they share: the charts as the output shows them.
std::vector<int> ChartOfFace(const Atlas& a) {
  const int faces = static_cast<int>(a.faceIds.size() / 3);
  std::vector<int> parent(a.uv.size() / 2);
  std::iota(parent.begin(), parent.end(), 0);
  auto find = [&](int x) {
    while (parent[x] != x) x = parent[x] = parent[parent[x]];
    return x;
  };
  for (int f = 0; f < faces; ++f) {
    parent[find(a.faceIds[3 * f + 1])] = find(a.faceIds[3 * f]);
    parent[find(a.faceIds[3 * f + 2])] = find(a.faceIds[3 * f]);
  }
  std::map<int, int> label;
  std::vector<int> chart(faces);
  for (int f = 0; f < faces; ++f) {
    chart[f] = label.emplace(find(a.faceIds[3 * f]), static_cast<int>(label.size())).first->second;
  }
  return chart;
}

Vector2 Pair(const Atlas& a, int id) { return Vector2(a.uv.at(2 * id), a.uv.at(2 * id + 1)); }

// A 4 x 4 grid of 32 faces; each vertex has pixel (3 + 10 x, 5 + 7 y) in every image.
void GridMesh(TriMesh& mesh) { MakeGrid(mesh, 4, 4.0); }

void AddCorner(CornerIds& c, const TriMesh& mesh, int vertex, int image) {
  const Vector3 p = mesh.GetVertexCoord(vertex);
  c.Add(image, static_cast<int>(3 + 10 * p.x), static_cast<int>(5 + 7 * p.y));
}

}  // namespace

TEST(ColorIdAtlas, FacesWithoutOneImageBecomeUnitRightTriangles) {
  TriMesh mesh;
  GridMesh(mesh);
  CornerIds c;
  for (int f = 0; f < mesh.GetTriangleCount(); ++f) {
    int ids[3];
    mesh.GetTriangleVertexIds(f, ids);
    AddCorner(c, mesh, ids[0], 0);
    AddCorner(c, mesh, ids[1], 1);
    AddCorner(c, mesh, ids[2], f % 2 == 0 ? -1 : 0);
  }
  const Atlas a = MakeAtlas(mesh, c);
  ASSERT_EQ(a.result, 0);
  const int faces = mesh.GetTriangleCount();
  ASSERT_EQ(a.faceIds.size(), 3u * faces);
  ASSERT_EQ(a.uv.size(), 6u * faces);  // one chart of 3 vertices per face
  const std::vector<int> chart = ChartOfFace(a);
  EXPECT_EQ(std::set<int>(chart.begin(), chart.end()).size(), static_cast<size_t>(faces));
  double leg = -1;
  for (int f = 0; f < faces; ++f) {
    const Vector2 p0 = Pair(a, a.faceIds[3 * f]), p1 = Pair(a, a.faceIds[3 * f + 1]),
                  p2 = Pair(a, a.faceIds[3 * f + 2]);
    const Vector2 e1 = p1 - p0, e2 = p2 - p0;
    if (leg < 0) leg = e1.Length();
    EXPECT_NEAR(e1.Length(), leg, 1e-6 * leg) << f;
    EXPECT_NEAR(e2.Length(), leg, 1e-6 * leg) << f;
    EXPECT_NEAR(e1 * e2, 0.0, 1e-6 * leg * leg) << f;
  }
}

TEST(ColorIdAtlas, ChartsFollowSharedEdgesInsideOneImage) {
  // Faces 0 and 1 share only vertex 2; faces 1 and 2 share the edge (3, 4) but meet at
  // different pixels of vertex 4 (a seam inside the image).
  TriMesh mesh;
  const double p[6][2] = {{0, 0}, {1, 0}, {1, 1}, {2, 1}, {1, 2}, {2, 2}};
  for (auto& q : p) mesh.InsertVertex(Vector3(q[0], q[1], 0));
  mesh.InsertTriangle(0, 1, 2);
  mesh.InsertTriangle(2, 3, 4);
  mesh.InsertTriangle(3, 5, 4);
  CornerIds c;
  c.Add(0, 0, 0), c.Add(0, 10, 0), c.Add(0, 10, 10);
  c.Add(0, 10, 10), c.Add(0, 20, 10), c.Add(0, 10, 20);
  c.Add(0, 20, 10), c.Add(0, 20, 20), c.Add(0, 12, 20);
  const Atlas a = MakeAtlas(mesh, c);
  ASSERT_EQ(a.result, 0);
  const std::vector<int> chart = ChartOfFace(a);
  EXPECT_NE(chart[0], chart[1]);
  EXPECT_EQ(chart[1], chart[2]);
  // 3 vertices for face 0, 5 for the seamed chart (vertex 4 twice).
  EXPECT_EQ(a.uv.size(), 2u * 8);
  // Chart vertices in order of first appearance, charts one after the other.
  EXPECT_EQ(a.faceIds, (std::vector<int>{0, 1, 2, 3, 4, 5, 4, 6, 7}));
}

TEST(ColorIdAtlas, AChartWithoutPixelAreaStaysAtTheLayoutOrigin) {
  // Two separate faces of image 0: one with area, one with all corners on one pixel.
  TriMesh mesh;
  for (int k = 0; k < 2; ++k) {
    mesh.InsertVertex(Vector3(3.0 * k, 0, 0));
    mesh.InsertVertex(Vector3(3.0 * k + 1, 0, 0));
    mesh.InsertVertex(Vector3(3.0 * k, 1, 0));
    mesh.InsertTriangle(3 * k, 3 * k + 1, 3 * k + 2);
  }
  CornerIds c;
  c.Add(0, 0, 0), c.Add(0, 40, 0), c.Add(0, 0, 30);
  c.Add(0, 7, 7), c.Add(0, 7, 7), c.Add(0, 7, 7);
  const Atlas a = MakeAtlas(mesh, c);
  ASSERT_EQ(a.result, 0);
  ASSERT_EQ(a.uv.size(), 2u * 4);
  // The placed chart starts at raster column 0 but one unit up; the unplaced one is at the
  // raster origin, so it holds the smallest u and the smallest v of the layout.
  const Vector2 lone = Pair(a, a.faceIds[3]);
  EXPECT_EQ(a.faceIds[3], a.faceIds[5]);
  for (int k = 0; k < 3; ++k) {
    const Vector2 q = Pair(a, a.faceIds[k]);
    EXPECT_LE(lone.x, q.x + 1e-12);
    EXPECT_LT(lone.y, q.y);
  }
  EXPECT_NEAR(lone.x,
              std::min({Pair(a, a.faceIds[0]).x, Pair(a, a.faceIds[1]).x, Pair(a, a.faceIds[2]).x}),
              1e-12);
}

TEST(ColorIdAtlas, ChartsKeepThePixelProportionsAndThePackingHoldsThemApart) {
  // Left half of the grid in image 0, right half in image 1, one mixed face, pixels an
  // anisotropic map of the positions.
  TriMesh mesh;
  GridMesh(mesh);
  CornerIds c;
  std::vector<int> expected;
  for (int f = 0; f < mesh.GetTriangleCount(); ++f) {
    int ids[3];
    mesh.GetTriangleVertexIds(f, ids);
    const Vector3 centre =
        (mesh.GetVertexCoord(ids[0]) + mesh.GetVertexCoord(ids[1]) + mesh.GetVertexCoord(ids[2])) /
        3.0;
    const int image = centre.x < 2 ? 0 : 1;
    for (int k = 0; k < 3; ++k) AddCorner(c, mesh, ids[k], f == 9 && k == 2 ? 2 : image);
    expected.push_back(f == 9 ? 2 : image);
  }
  const Atlas a = MakeAtlas(mesh, c);
  ASSERT_EQ(a.result, 0);
  ASSERT_EQ(a.faceIds.size(), 3u * mesh.GetTriangleCount());
  for (int id : a.faceIds) ASSERT_LT(id, static_cast<int>(a.uv.size() / 2));

  // The charts the output shows are exactly the image groups, the mixed face alone.
  const std::vector<int> chart = ChartOfFace(a);
  for (int f = 0; f < mesh.GetTriangleCount(); ++f)
    for (int g = 0; g < f; ++g) EXPECT_EQ(chart[f] == chart[g], expected[f] == expected[g]);

  // Distances inside a chart keep the ratios of the pixel distances.
  double scale = -1;
  for (int f = 0; f < mesh.GetTriangleCount(); ++f) {
    if (f == 9) continue;
    for (int k = 0; k < 3; ++k) {
      const ImageColorId& i0 = c.ids[3 * f + k];
      const ImageColorId& i1 = c.ids[3 * f + (k + 1) % 3];
      const double pixel =
          std::hypot(i1.GetLocalX() - i0.GetLocalX(), i1.GetLocalY() - i0.GetLocalY());
      const double d =
          (Pair(a, a.faceIds[3 * f + (k + 1) % 3]) - Pair(a, a.faceIds[3 * f + k])).Length();
      if (scale < 0) scale = d / pixel;
      EXPECT_NEAR(d / pixel, scale, 1e-6 * scale) << f;
    }
  }

  std::vector<Vector2> points;
  for (size_t i = 0; i < a.uv.size(); i += 2) points.emplace_back(a.uv[i], a.uv[i + 1]);
  EXPECT_FALSE(IsTriMesh2DOverlapped(points, a.faceIds, false, nullptr, nullptr));
  double minU = 1, maxU = 0, minV = 1, maxV = 0;
  for (const Vector2& q : points) {
    minU = std::min(minU, q.x), maxU = std::max(maxU, q.x);
    minV = std::min(minV, q.y), maxV = std::max(maxV, q.y);
  }
  const bool uLonger = maxU - minU >= maxV - minV;
  EXPECT_NEAR(uLonger ? minU : minV, 0.025, 1e-12);
  EXPECT_NEAR(uLonger ? maxU : maxV, 0.975, 1e-12);
  EXPECT_GE(uLonger ? minV : minU, 0.025 - 1e-12);
  EXPECT_LE(uLonger ? maxV : maxU, 0.975 + 1e-12);
}

TEST(ColorIdAtlas, BadInputFailsWithItsLineAndLeavesTheOutputs) {
  TriMesh mesh;
  GridMesh(mesh);
  CornerIds c;
  for (int f = 0; f < mesh.GetTriangleCount(); ++f) {
    int corner[3];
    mesh.GetTriangleVertexIds(f, corner);
    for (int k = 0; k < 3; ++k) AddCorner(c, mesh, corner[k], 0);
  }
  std::vector<double> uv = {7};
  std::vector<int> ids = {7};

  struct Case {
    const char* name;
    int result;
    const char* line;
  };
  testsupport::LogCapture log;
  auto expectCase = [&](const Case& k, int result) {
    EXPECT_EQ(result, k.result) << k.name;
    EXPECT_NE(log.Text().find(k.line), std::string::npos) << k.name;
    EXPECT_EQ(uv, std::vector<double>{7}) << k.name;
    EXPECT_EQ(ids, std::vector<int>{7}) << k.name;
  };
  const char* nullLine = "UnfoldMesh::GenerateUVAtlasByImageColorId invalid input parameters";
  expectCase({"null mesh", -2, nullLine},
             UnfoldMesh::GenerateUVAtlasByImageColorId(nullptr, c.ids, c.index, &uv, &ids));
  expectCase({"null uv", -2, nullLine},
             UnfoldMesh::GenerateUVAtlasByImageColorId(&mesh, c.ids, c.index, nullptr, &ids));
  expectCase({"null ids", -2, nullLine},
             UnfoldMesh::GenerateUVAtlasByImageColorId(&mesh, c.ids, c.index, &uv, nullptr));

  TriMesh tiny;
  tiny.InsertVertex(Vector3(0, 0, 0));
  tiny.InsertVertex(Vector3(1, 0, 0));
  expectCase({"two vertices", -2,
              "UnfoldMesh::GenerateUVAtlasByImageColorId invalid vertexCount: 2 triangleCount: 0"},
             UnfoldMesh::GenerateUVAtlasByImageColorId(&tiny, c.ids, {}, &uv, &ids));

  std::vector<int> shortList(c.index.begin(), c.index.end() - 1);
  expectCase({"short corner list", -2,
              "GenerateUVAtlasByImageColorId: invalid faceImageColorIds.size 95, triple face "
              "count=96"},
             UnfoldMesh::GenerateUVAtlasByImageColorId(&mesh, c.ids, shortList, &uv, &ids));

  for (int bad : {96, -1}) {
    std::vector<int> outside = c.index;
    outside[40] = bad;
    expectCase({"colour id outside", -3, "UnfoldMesh::GenerateUVAtlasByImageColorId: exception: "},
               UnfoldMesh::GenerateUVAtlasByImageColorId(&mesh, c.ids, outside, &uv, &ids));
  }

  // The good call replaces both outputs and always writes its timing line.
  ASSERT_EQ(UnfoldMesh::GenerateUVAtlasByImageColorId(&mesh, c.ids, c.index, &uv, &ids), 0);
  EXPECT_EQ(ids.size(), 96u);
  EXPECT_NE(log.Text().find("UnfoldMesh::GenerateUVAtlasByImageColorId time: total "),
            std::string::npos);
}
