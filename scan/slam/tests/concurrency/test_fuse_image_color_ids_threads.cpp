/*
 * Checks that graph-cut fusion of per-vertex image colour candidates picks the same image for
 * every face whether it runs on 1, 2 or 8 threads. Candidates projects each frame onto the mesh
 * and keeps only ids that land inside that frame's image. The test packs the frames' pixels and
 * sizes, runs FuseImageColorIds once per thread count, maps each face to the image of its chosen
 * candidate, and compares every run with the first.
 */
#include <gtest/gtest.h>

#include "geometry/foundation/Services.h"
#include "geometry/texture/OptimiseTexture.h"
#include "scan/slam/tests/TextureFramesFixture.h"

using RIR::Color4;
using RIR::FUSE_GRAPH_CUT;
using RIR::ImageColorId;
using RIR::OptimiseTexture;
using RIR::SetThreadCount;
using RIR::TriMesh;

namespace {

// Candidates of every vertex from every frame of the scene, as the pipeline gathers them.
std::vector<std::vector<ImageColorId>> Candidates(const TextureTest::TextureScene& scene) {
  const TriMesh& mesh = scene.Mesh();
  std::vector<std::vector<ImageColorId>> lists(mesh.GetVertexCount());
  for (int i = 0; i < static_cast<int>(scene.Frames().size()); ++i) {
    const TextureTest::TextureFrame& f = scene.Frames()[i];
    std::vector<std::pair<int, ImageColorId>> pairs;
    EXPECT_EQ(OptimiseTexture::ProjectImageColorIdToMesh(f.cloud.get(), &f.pose, f.ColorIds(i),
                                                         5.0, &mesh, false, pairs),
              0);
    // Only ids whose local pixel lies in [0, width) by [0, height) of that frame are kept, so a
    // vertex seen by no frame keeps an empty list.
    for (const auto& [v, id] : pairs)
      if (id.GetLocalX() >= 0 && id.GetLocalY() >= 0 && id.GetLocalX() < f.image.width &&
          id.GetLocalY() < f.image.height)
        lists[v].push_back(id);
  }
  return lists;
}

}  // namespace

// Pair weights come from several tasks under one lock: the labels do not depend on how many.
TEST(FuseImageColorIdsThreads, GraphCutLabelsIndependentOfThreadCount) {
  TextureTest::TextureSceneOptions o;
  o.cells = 30;
  TextureTest::TextureScene scene(o);
  const auto lists = Candidates(scene);
  std::vector<std::vector<Color4>> images;
  std::vector<int> infos;
  for (const auto& f : scene.Frames()) {
    images.push_back(f.image.pixels);
    // Two ints per frame, width then height, in frame order: frame k's size sits at 2k and 2k + 1.
    infos.push_back(f.image.width);
    infos.push_back(f.image.height);
  }
  std::vector<int> reference;
  for (int threads : {1, 2, 8}) {
    SetThreadCount(threads);
    std::vector<ImageColorId> pool;
    std::vector<int> faces;
    ASSERT_EQ(OptimiseTexture::FuseImageColorIds(&scene.Mesh(), lists, pool, faces,
                                                 FUSE_GRAPH_CUT, nullptr, &images, &infos,
                                                 nullptr),
              0);
    std::vector<int> faceImages;
    // A negative face entry has no candidate and becomes -1; otherwise the face is compared by the
    // image index of its pool entry.
    for (int e : faces) faceImages.push_back(e < 0 ? -1 : pool[e].GetImageIndex());
    // The 1-thread run sets the reference. If the mesh yields no faces, the reference stays empty
    // and nothing is compared.
    if (reference.empty()) {
      reference = faceImages;
    } else {
      EXPECT_EQ(faceImages, reference) << threads << " threads";
    }
  }
  // Sets the count back to 0 so the last value, 8, does not carry into later tests.
  SetThreadCount(0);
}
