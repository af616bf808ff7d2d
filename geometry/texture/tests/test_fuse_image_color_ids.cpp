#include <gtest/gtest.h>

#include <memory>

#include "geometry/foundation/TriMesh.h"
#include "geometry/texture/OptimiseTexture.h"
#include "geometry/texture/detail/ColorIdSelection.h"

using namespace RIR;

namespace {

using Lists = std::vector<std::vector<ImageColorId>>;

// A strip of `cells` quads along x in the plane z = 0 (vertex normals +z), vertex i at
// (i / 2, i % 2).
std::unique_ptr<TriMesh> MakeStrip(int cells) {
  auto mesh = std::make_unique<TriMesh>();
  for (int i = 0; i <= cells; ++i) {
    mesh->InsertVertex(Vector3(i, 0, 0));
    mesh->InsertVertex(Vector3(i, 1, 0));
  }
  for (int i = 0; i < cells; ++i) {
    const int a = 2 * i;
    mesh->InsertTriangle(a, a + 2, a + 3);
    mesh->InsertTriangle(a, a + 3, a + 1);
  }
  mesh->UpdateNormal();
  return mesh;
}

std::unique_ptr<TriMesh> MakeTriangle() {
  auto mesh = std::make_unique<TriMesh>();
  mesh->InsertVertex(Vector3(0, 0, 0));
  mesh->InsertVertex(Vector3(1, 0, 0));
  mesh->InsertVertex(Vector3(0, 1, 0));
  mesh->InsertTriangle(0, 1, 2);
  mesh->UpdateNormal();
  return mesh;
}

std::vector<ImageColorId> Ids(std::initializer_list<int> images) {
  std::vector<ImageColorId> out;
  for (int i : images) out.emplace_back(i, 10 + i, 20 + i);
  return out;
}

int Fuse(const ITriMesh* mesh, const Lists& lists, std::vector<ImageColorId>& pool,
         std::vector<int>& faces, int type, const std::vector<std::vector<Color4>>* images = nullptr,
         const std::vector<int>* infos = nullptr, const std::vector<double>* weights = nullptr,
         const std::vector<Vector3>* dirs = nullptr) {
  return OptimiseTexture::FuseImageColorIds(mesh, lists, pool, faces,
                                            static_cast<FuseImageColorIdType>(type), dirs, images,
                                            infos, weights);
}

}  // namespace

TEST(FuseImageColorIds, DirectFusionChoosesTheLowestSharedImage) {
  auto mesh = MakeTriangle();
  struct Case {
    Lists lists;
    std::vector<int> images;  // per corner; -1 for none
  } cases[] = {
      {{Ids({2, 5}), Ids({1, 5}), Ids({5, 7})}, {5, 5, 5}},
      {{Ids({1}), Ids({2}), Ids({3})}, {1, 2, 3}},
      {{Ids({1, 3}), Ids({}), Ids({1})}, {-1, -1, -1}},
  };
  for (const Case& c : cases) {
    std::vector<ImageColorId> pool;
    std::vector<int> faces;
    ASSERT_EQ(Fuse(mesh.get(), c.lists, pool, faces, 0), 0);
    ASSERT_EQ(faces.size(), 3u);
    for (int k = 0; k < 3; ++k) {
      if (c.images[k] < 0) {
        EXPECT_EQ(faces[k], -1);
        continue;
      }
      ASSERT_GE(faces[k], 0);
      EXPECT_EQ(pool[faces[k]].GetImageIndex(), c.images[k]);
      EXPECT_EQ(pool[faces[k]].GetLocalX(), 10 + c.images[k]);
    }
  }
}

// Two faces choosing the same image at a shared vertex share its pool entry.
TEST(FuseImageColorIds, SharedVertexSharesOnePoolEntry) {
  auto mesh = MakeStrip(1);  // faces (0, 2, 3) and (0, 3, 1)
  Lists lists = {Ids({4}), Ids({4}), Ids({4}), Ids({4})};
  std::vector<ImageColorId> pool;
  std::vector<int> faces;
  ASSERT_EQ(Fuse(mesh.get(), lists, pool, faces, 0), 0);
  EXPECT_EQ(pool.size(), 4u);
  EXPECT_EQ(faces[0], faces[3]);  // vertex 0
  EXPECT_EQ(faces[2], faces[4]);  // vertex 3
}

TEST(FuseImageColorIds, RejectedInputLeavesOutputsUntouched) {
  auto mesh = MakeStrip(2);
  const int V = mesh->GetVertexCount();
  Lists lists(V, Ids({0, 1}));
  std::vector<std::vector<Color4>> images(2, std::vector<Color4>(40 * 30));
  std::vector<int> infos = {40, 30, 40, 30};
  Lists xAtWidth = lists;
  xAtWidth[1][0] = ImageColorId(0, 40, 5);
  Lists missingImage = lists;
  missingImage[2].push_back(ImageColorId(2, 1, 1));
  Lists negativeImage = lists;
  negativeImage[0][0] = ImageColorId(-1, 1, 1);
  std::vector<double> zeroWeight = {1.0, 0.0};
  std::vector<double> wrongWeights = {1.0};
  std::vector<std::vector<Color4>> shortImages = images;
  shortImages[1].pop_back();
  struct Case {
    const char* name;
    int type;
    const Lists* lists;
    const std::vector<std::vector<Color4>>* images;
    const std::vector<double>* weights;
    int expected;
  } cases[] = {
      {"type 3", 3, &lists, &images, nullptr, -2},
      {"type -1", -1, &lists, &images, nullptr, -2},
      {"no reference images", 1, &lists, nullptr, nullptr, -2},
      {"x equal to the width", 1, &xAtWidth, &images, nullptr, -2},
      {"image beyond the list", 2, &missingImage, &images, nullptr, -2},
      {"negative image", 1, &negativeImage, &images, nullptr, -2},
      {"weight 0.0", 1, &lists, &images, &zeroWeight, -2},
      {"weight list size", 1, &lists, &images, &wrongWeights, -2},
      {"short image", 1, &lists, &shortImages, nullptr, -2},
  };
  for (const Case& c : cases) {
    std::vector<ImageColorId> pool = {ImageColorId(9, 9, 9)};
    std::vector<int> faces = {7};
    EXPECT_EQ(Fuse(mesh.get(), *c.lists, pool, faces, c.type, c.images, &infos, c.weights),
              c.expected)
        << c.name;
    EXPECT_EQ(pool.size(), 1u) << c.name;
    EXPECT_EQ(faces, std::vector<int>{7}) << c.name;
  }
}

// Two cameras see the whole strip; image 1 looks straight at it, image 0 obliquely. Plain
// images make seams free, so the cut moves every face from the starting label 0 to 1. A null
// or empty weight list means weight 1; one image gives no cut at all (type 0's choice).
TEST(FuseImageColorIds, GraphCutPrefersTheFrontalCamera) {
  auto mesh = MakeStrip(6);
  const int V = mesh->GetVertexCount();
  Lists lists(V, Ids({0, 1}));
  std::vector<std::vector<Color4>> images(2, std::vector<Color4>(40 * 30, Color4(90, 90, 90, 255)));
  std::vector<int> infos = {40, 30, 40, 30};
  // Directions the cameras look in (camera into the scene).
  std::vector<Vector3> dirs = {Vector3(0.8, 0, -0.6), Vector3(0, 0, -1)};
  std::vector<double> empty;
  for (int type : {1, 2}) {
    const std::vector<double>* weightLists[] = {nullptr, &empty};
    for (const std::vector<double>* weights : weightLists) {
      std::vector<ImageColorId> pool;
      std::vector<int> faces;
      ASSERT_EQ(Fuse(mesh.get(), lists, pool, faces, type, &images, &infos, weights, &dirs), 0);
      ASSERT_EQ(faces.size(), 3u * mesh->GetTriangleCount());
      for (int e : faces) {
        ASSERT_GE(e, 0);
        EXPECT_EQ(pool[e].GetImageIndex(), 1) << "type " << type;
      }
    }
  }
  // Estimated directions (null) from the +z vertex normals: both images see the same normals,
  // the cut has nothing to prefer and keeps the start, image 0.
  std::vector<ImageColorId> pool;
  std::vector<int> faces;
  ASSERT_EQ(Fuse(mesh.get(), lists, pool, faces, 1, &images, &infos), 0);
  for (int e : faces) EXPECT_EQ(pool[e].GetImageIndex(), 0);
  // One reference image: no face has two labels.
  Lists single(V, Ids({0}));
  std::vector<std::vector<Color4>> oneImage(1, images[0]);
  std::vector<int> oneInfo = {40, 30};
  std::vector<ImageColorId> pool0, pool1;
  std::vector<int> faces0, faces1;
  ASSERT_EQ(Fuse(mesh.get(), single, pool0, faces0, 0), 0);
  ASSERT_EQ(Fuse(mesh.get(), single, pool1, faces1, 1, &oneImage, &oneInfo), 0);
  EXPECT_EQ(faces0, faces1);
  EXPECT_EQ(pool0.size(), pool1.size());
}

// Disagreeing colours along a seam cost: with image 0 red everywhere and image 1 grey, a strip
// whose left half only image 0 sees keeps image 0 on the faces next to it when the seam would
// cost more than the frontal gain.
TEST(FuseImageColorIds, SeamCostKeepsNeighboursTogether) {
  auto mesh = MakeStrip(4);
  const int V = mesh->GetVertexCount();
  Lists lists(V);
  for (int v = 0; v < V; ++v) lists[v] = v < 4 ? Ids({0}) : Ids({0, 1});
  std::vector<std::vector<Color4>> images = {
      std::vector<Color4>(40 * 30, Color4(255, 0, 0, 255)),
      std::vector<Color4>(40 * 30, Color4(0, 0, 0, 255))};
  std::vector<int> infos = {40, 30, 40, 30};
  std::vector<Vector3> dirs = {Vector3(0.1, 0, -0.995), Vector3(0, 0, -1)};
  std::vector<ImageColorId> pool;
  std::vector<int> faces;
  ASSERT_EQ(Fuse(mesh.get(), lists, pool, faces, 1, &images, &infos, nullptr, &dirs), 0);
  for (int e : faces) EXPECT_EQ(pool[e].GetImageIndex(), 0);
}

TEST(FuseImageColorIds, RasterizeLineExamples) {
  std::vector<int> out;
  detail::RasterizeLine(0, 0, 4, 2, out);
  EXPECT_EQ(out, (std::vector<int>{0, 0, 1, 0, 2, 1, 3, 1, 4, 2}));
  detail::RasterizeLine(0, 0, 3, 3, out);
  EXPECT_EQ(out, (std::vector<int>{0, 0, 1, 1, 2, 2, 3, 3}));
  detail::RasterizeLine(5, 5, 5, 5, out);
  EXPECT_EQ(out, (std::vector<int>{5, 5}));
  detail::RasterizeLine(2, 4, 2, 1, out);
  EXPECT_EQ(out, (std::vector<int>{2, 4, 2, 3, 2, 2, 2, 1}));
}

// Pruning starts at a truncated average of 5 candidates per vertex: vertex 0's six
// candidates then lose the least frontal (image 5), the only image its faces shared.
TEST(FuseImageColorIds, PruningStartsAtAnAverageOfFive) {
  auto mesh = MakeStrip(1);  // faces (0, 2, 3) and (0, 3, 1), normals +z
  const int imageCount = 34;
  std::vector<std::vector<Color4>> images(imageCount, std::vector<Color4>(64 * 64));
  std::vector<int> infos;
  for (int i = 0; i < imageCount; ++i) infos.insert(infos.end(), {64, 64});
  std::vector<Vector3> dirs(imageCount, Vector3(0, 0, -1));
  dirs[5] = Vector3(1, 0, 0);  // sees the strip edge-on
  for (bool fifth : {false, true}) {
    Lists lists = {Ids({0, 1, 2, 3, 4, 5}), Ids({5, 10, 11, 12}), Ids({5, 20, 21, 22, 23}),
                   fifth ? Ids({5, 30, 31, 32, 33}) : Ids({5, 30, 31, 32})};  // 20 or 19
    std::vector<ImageColorId> pool;
    std::vector<int> faces;
    ASSERT_EQ(Fuse(mesh.get(), lists, pool, faces, 1, &images, &infos, nullptr, &dirs), 0);
    // Corner 0 of face 0 is vertex 0.
    EXPECT_EQ(pool[faces[0]].GetImageIndex(), fifth ? 0 : 5) << "average " << (fifth ? 5.0 : 4.75);
    EXPECT_EQ(pool[faces[1]].GetImageIndex(), 5);  // vertex 2's smallest image either way
  }
}
