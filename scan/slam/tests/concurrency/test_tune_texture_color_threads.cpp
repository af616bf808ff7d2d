/*
 * Builds a textured scene with one frame brightened by 1.3, renders its texture from the reference
 * images by nearest sampling, then levels the colours with TuneTextureImageColor. Prepare fills
 * one Prepared record, and Level only reads it, working on a copy of the texture. The test checks
 * that one worker, four workers and three concurrent calls give the same texture.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "geometry/foundation/Services.h"
#include "geometry/texture/TextureImage.h"
#include "geometry/texture/OptimiseTexture.h"
#include "scan/slam/tests/TextureSceneFixture.h"

using RIR::Color4;

namespace {

struct Prepared {
  texture_fixture::TextureScene scene;
  std::vector<Color4> texture;
  std::vector<Color4> cornerColors;
  std::vector<int> cornerImages;
};

void Prepare(Prepared& p, int size) {
  texture_fixture::TextureSceneOptions opt;
  opt.cells = 16;
  opt.gainFrame = 1;
  opt.gain = 1.3;
  texture_fixture::MakeTextureScene(opt, p.scene);
  std::vector<RIR::ImageColorId> ids = p.scene.colorIds;
  for (auto& id : ids) {
    const int i = id.GetImageIndex();
    p.cornerImages.push_back(i);
    // A corner without a source image gets a default id and colour, while cornerImages keeps its
    // negative index.
    if (i < 0) {
      id = RIR::ImageColorId(0, 0, 0);
      p.cornerColors.emplace_back();
    } else {
      // The entry at 2*i serves as image i's row length, so the pixel is read row-major at (x, y).
      p.cornerColors.push_back(p.scene.refImageList[i][id.GetLocalY() * p.scene.refImageInfos[2 * i] + id.GetLocalX()]);
    }
  }
  ASSERT_EQ(RIR::TextureImage::CreateTextureImageByRefImages(p.scene.texCoordinates, p.scene.faceTextureIds, ids,
                                                             p.scene.refImageList, p.scene.refImageInfos, size, size,
                                                             p.texture, nullptr, -1, RIR::TextureImage::Nearest),
            0);
}

std::vector<Color4> Level(const Prepared& p, int size) {
  // Every call starts from the same unlevelled texture and leaves p untouched, which lets the
  // threads below share it.
  std::vector<Color4> tex = p.texture;
  EXPECT_EQ(RIR::OptimiseTexture::TuneTextureImageColor(&p.scene.mesh, p.scene.texCoordinates, p.cornerColors,
                                                        p.cornerImages, size, size, tex, RIR::Vector3(0.1, 0.5, 0.5)),
            0);
  return tex;
}

}  // namespace

// The three channel solves and the texel pass run on pool workers; several levellings at once
// share nothing, and the worker count does not change the result.
TEST(TuneTextureImageColorThreads, ConcurrentCallsAndWorkerCountsAgree) {
  const int size = 256;
  Prepared p;
  Prepare(p, size);
  RIR::SetThreadCount(1);
  const std::vector<Color4> serial = Level(p, size);
  // The levelling must change the texture, or the equality checks below would pass trivially.
  EXPECT_NE(serial, p.texture);
  RIR::SetThreadCount(4);
  EXPECT_EQ(Level(p, size), serial);

  std::vector<std::vector<Color4>> results(3);
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) threads.emplace_back([&, t] { results[t] = Level(p, size); });
  for (auto& th : threads) th.join();
  for (const auto& r : results) EXPECT_EQ(r, serial);
  RIR::SetThreadCount(0);
}
