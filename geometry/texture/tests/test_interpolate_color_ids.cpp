#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

#include "geometry/foundation/TriMesh.h"
#include "geometry/texture/OptimiseTexture.h"

using namespace RIR;

namespace {

// n x n grid, vertex i + n j at (i, j, bump), two triangles per cell. The bump keeps the
// vertices off one plane, which the affine fits need.
std::unique_ptr<TriMesh> MakeGrid(int n) {
  auto mesh = std::make_unique<TriMesh>();
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i)
      mesh->InsertVertex(Vector3(i, j, 0.3 * std::sin(1.3 * i) * std::cos(0.7 * j)));
  for (int j = 0; j + 1 < n; ++j)
    for (int i = 0; i + 1 < n; ++i) {
      int a = i + n * j;
      mesh->InsertTriangle(a, a + 1, a + n + 1);
      mesh->InsertTriangle(a, a + n + 1, a + n);
    }
  return mesh;
}

// Pool entry v is vertex v's id; corners of the vertices `missing` selects are -1.
struct Corners {
  std::vector<ImageColorId> pool;
  std::vector<int> faceIds;
};

Corners MakeCorners(const TriMesh& mesh, const std::function<ImageColorId(int)>& idOf,
                    const std::function<bool(int)>& missing) {
  Corners c;
  for (int v = 0; v < mesh.GetVertexCount(); ++v) c.pool.push_back(idOf(v));
  for (int t = 0; t < mesh.GetTriangleCount(); ++t) {
    int tri[3];
    mesh.GetTriangleVertexIds(t, tri);
    for (int k = 0; k < 3; ++k) c.faceIds.push_back(missing(tri[k]) ? -1 : tri[k]);
  }
  return c;
}

// The id every corner of vertex v now names; image -2 when the corners disagree or miss.
ImageColorId CornerId(const TriMesh& mesh, const Corners& c, int v) {
  ImageColorId found(-2, 0, 0);
  bool first = true;
  for (int t = 0; t < mesh.GetTriangleCount(); ++t) {
    int tri[3];
    mesh.GetTriangleVertexIds(t, tri);
    for (int k = 0; k < 3; ++k) {
      if (tri[k] != v) continue;
      int e = c.faceIds[3 * t + k];
      if (e < 0) return ImageColorId(-2, 0, 0);
      const ImageColorId& id = c.pool[e];
      if (first) found = id;
      else if (id.GetImageIndex() != found.GetImageIndex() || id.GetLocalX() != found.GetLocalX() ||
               id.GetLocalY() != found.GetLocalY())
        return ImageColorId(-2, 0, 0);
      first = false;
    }
  }
  return found;
}

bool Inside(int i, int j, int lo, int hi) { return i >= lo && i <= hi && j >= lo && j <= hi; }

}  // namespace

TEST(InterpolateColorIds, NothingMissingLeavesListsUnchanged) {
  auto mesh = MakeGrid(5);
  Corners c = MakeCorners(*mesh, [](int v) { return ImageColorId(0, v, 2 * v); },
                          [](int) { return false; });
  Corners before = c;
  ASSERT_EQ(OptimiseTexture::InterpolateFaceImageColorIds(mesh.get(), c.pool, c.faceIds), 0);
  EXPECT_EQ(c.faceIds, before.faceIds);
  EXPECT_EQ(c.pool.size(), before.pool.size());
}

// One image around the gap: harmonic interpolation reproduces pixels linear in position on
// a regular grid (each vertex the mean of its symmetric ring).
TEST(InterpolateColorIds, SingleImageRegionReproducesLinearPixels) {
  const int n = 12;
  auto mesh = MakeGrid(n);
  auto pixel = [n](int v) { return ImageColorId(3, 2 * (v % n) + 10, 3 * (v / n) + 5); };
  auto missing = [n](int v) { return Inside(v % n, v / n, 3, 8); };
  Corners c = MakeCorners(*mesh, pixel, missing);
  const size_t poolSize = c.pool.size();
  ASSERT_EQ(OptimiseTexture::InterpolateFaceImageColorIds(mesh.get(), c.pool, c.faceIds), 0);
  int filled = 0;
  for (int v = 0; v < n * n; ++v) {
    if (!missing(v)) continue;
    ImageColorId id = CornerId(*mesh, c, v);
    EXPECT_EQ(id.GetImageIndex(), 3) << v;
    EXPECT_EQ(id.GetLocalX(), pixel(v).GetLocalX()) << v;
    EXPECT_EQ(id.GetLocalY(), pixel(v).GetLocalY()) << v;
    ++filled;
  }
  EXPECT_EQ(c.pool.size(), poolSize + filled);
  for (size_t e = 0; e < poolSize; ++e) EXPECT_EQ(c.pool[e].GetLocalX(), pixel(e).GetLocalX());
}

// A single free vertex whose ring averages 2.5 gets 3 (half up); -2.5 gives 0 (clamped).
TEST(InterpolateColorIds, RoundsHalfUpAndClampsAtZero) {
  const int n = 5;
  const int centre = 2 + n * 2;  // ring 7, 8, 11, 13, 16, 17
  for (int last : {15, -15}) {
    auto mesh = MakeGrid(n);
    auto pixel = [&](int v) { return ImageColorId(0, v == 17 ? last : 0, 7); };
    Corners c = MakeCorners(*mesh, pixel, [&](int v) { return v == centre; });
    ASSERT_EQ(OptimiseTexture::InterpolateFaceImageColorIds(mesh.get(), c.pool, c.faceIds), 0);
    ImageColorId id = CornerId(*mesh, c, centre);
    EXPECT_EQ(id.GetLocalX(), last > 0 ? 3 : 0);
    EXPECT_EQ(id.GetLocalY(), 7);
  }
}

// Two images on the rim, each with its own affine pixel field: every free vertex takes the
// image of its nearest rim vertex and that image's field exactly.
TEST(InterpolateColorIds, MixedRegionTakesNearestImageField) {
  const int n = 12;
  auto mesh = MakeGrid(n);
  auto pixel = [n](int v) {
    int i = v % n, j = v / n;
    if (i < n / 2) return ImageColorId(1, 2 * i + 10, 3 * j + 5);
    return ImageColorId(4, 100 - i, 2 * j + 40);
  };
  auto missing = [n](int v) { return Inside(v % n, v / n, 3, 8); };
  Corners c = MakeCorners(*mesh, pixel, missing);
  ASSERT_EQ(OptimiseTexture::InterpolateFaceImageColorIds(mesh.get(), c.pool, c.faceIds), 0);
  for (int v = 0; v < n * n; ++v) {
    if (!missing(v)) continue;
    // Nearest rim vertex in 3D: for columns 3..4 the left rim, 7..8 the right.
    int i = v % n;
    if (i != 3 && i != 4 && i != 7 && i != 8) continue;
    ImageColorId id = CornerId(*mesh, c, v);
    EXPECT_EQ(id.GetImageIndex(), pixel(v).GetImageIndex()) << v;
    EXPECT_EQ(id.GetLocalX(), pixel(v).GetLocalX()) << v;
    EXPECT_EQ(id.GetLocalY(), pixel(v).GetLocalY()) << v;
  }
}

// A vertex with valid and missing corners on the mesh boundary is fixed with its last valid
// corner's id; a region without any fixed neighbour keeps its ids (corners stay missing).
TEST(InterpolateColorIds, BoundaryAndIsolatedRules) {
  const int n = 6;
  auto mesh = MakeGrid(n);
  Corners c = MakeCorners(*mesh, [](int v) { return ImageColorId(2, v, v); },
                          [](int) { return false; });
  // Vertex 2 (bottom boundary): only its corner in triangle 2 * 1 + 1 = face 3 missing.
  for (int t = 0; t < mesh->GetTriangleCount(); ++t) {
    int tri[3];
    mesh->GetTriangleVertexIds(t, tri);
    for (int k = 0; k < 3; ++k)
      if (tri[k] == 2) {
        c.faceIds[3 * t + k] = -1;
        break;
      }
  }
  ASSERT_EQ(OptimiseTexture::InterpolateFaceImageColorIds(mesh.get(), c.pool, c.faceIds), 0);
  ImageColorId id = CornerId(*mesh, c, 2);
  EXPECT_EQ(id.GetImageIndex(), 2);
  EXPECT_EQ(id.GetLocalX(), 2);

  // Everything missing: one patch, no fixed vertex next to it.
  Corners none = MakeCorners(*mesh, [](int v) { return ImageColorId(2, v, v); },
                             [](int) { return true; });
  ASSERT_EQ(OptimiseTexture::InterpolateFaceImageColorIds(mesh.get(), none.pool, none.faceIds), 0);
  for (int e : none.faceIds) EXPECT_EQ(e, -1);
}

TEST(InterpolateColorIds, FailuresLeaveListsUnchanged) {
  auto mesh = MakeGrid(5);
  Corners good = MakeCorners(*mesh, [](int v) { return ImageColorId(0, v, v); },
                             [](int v) { return v == 12; });
  // A fixed vertex whose pool entry has no image.
  Corners badImage = good;
  badImage.pool[0] = ImageColorId(-1, 0, 0);
  Corners shortList = good;
  shortList.faceIds.pop_back();
  struct Case {
    const char* name;
    const ITriMesh* mesh;
    Corners c;
  } cases[] = {{"null mesh", nullptr, good},
               {"corner count", mesh.get(), shortList},
               {"fixed vertex without image", mesh.get(), badImage}};
  for (Case& k : cases) {
    Corners before = k.c;
    EXPECT_EQ(OptimiseTexture::InterpolateFaceImageColorIds(k.mesh, k.c.pool, k.c.faceIds), -2)
        << k.name;
    EXPECT_EQ(k.c.faceIds, before.faceIds) << k.name;
    EXPECT_EQ(k.c.pool.size(), before.pool.size()) << k.name;
  }
}

// A vertex without triangles (imported meshes may have them) is neither fixed nor free.
TEST(InterpolateColorIds, UnreferencedVertexTakesNoPart) {
  auto mesh = MakeGrid(5);
  mesh->InsertVertex(Vector3(10, 10, 10));
  Corners c = MakeCorners(*mesh, [](int) { return ImageColorId(0, 4, 4); },
                          [](int v) { return v == 12; });
  ASSERT_EQ(OptimiseTexture::InterpolateFaceImageColorIds(mesh.get(), c.pool, c.faceIds), 0);
  ImageColorId id = CornerId(*mesh, c, 12);
  EXPECT_EQ(id.GetImageIndex(), 0);
  EXPECT_EQ(id.GetLocalX(), 4);
}
