/*
 * Runs GenerateTexture twice on a four-frame scene with three threads, once on the slow path and
 * once on the fast path, while a second thread reads the progress in a loop. Every value read must
 * lie in 0..100 and the final value must be 100. There must be six texture coordinates per
 * triangle, and the frames must be released.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "geometry/foundation/Services.h"
#include "geometry/texture/QNMeshTexture.h"
#include "scan/slam/tests/MeshTextureFrames.h"

using QN::MeshTextureUtils;

// The scan processor polls the progress from its own thread while the texture worker runs the
// pipeline with its nested pools: the polled values stay in 0..100 and the stage reaches 100.
TEST(GenerateTextureThreads, ProgressPolledWhileTexturing) {
  RIR::SetThreadCount(3);
  TextureTest::TextureSceneOptions o;
  o.cells = 10;
  o.frameCount = 4;
  TextureTest::TextureScene scene(o);
  for (bool fast : {false, true}) {
    SCOPED_TRACE(fast ? "fast path" : "pool path");
    TextureTest::PipelineInput in(scene);
    // The reset before each pass makes the final 100 checked at the end belong to this pass.
    MeshTextureUtils::ResetProgress();
    std::atomic<bool> done{false};
    std::vector<int> polled;
    std::thread poller([&] {
      while (!done.load()) {
        polled.push_back(MeshTextureUtils::GetProgress());
        std::this_thread::yield();
      }
    });
    std::vector<double> texCoordinates;
    std::vector<int> faceTextureIds;
    RIR::ImageInfo texture;
    testing::internal::CaptureStdout();
    const bool ok = MeshTextureUtils::GenerateTexture(
        in.mesh.get(), in.clouds, in.images, in.pixels, in.poses, nullptr, texCoordinates,
        faceTextureIds, texture, RIR::FUSE_DIRECT, fast, false, 2048, true, false, false);
    const std::string console = testing::internal::GetCapturedStdout();
    // done is set only after GenerateTexture returns, so the polls span the whole run. polled is
    // read only after join, since the poller alone writes to it.
    done.store(true);
    poller.join();
    ASSERT_TRUE(ok) << console;
    EXPECT_EQ(texCoordinates.size(), 6u * in.mesh->GetTriangleCount());
    EXPECT_TRUE(in.FramesReleased(false));
    ASSERT_FALSE(polled.empty());
    for (int p : polled) {
      EXPECT_GE(p, 0);
      EXPECT_LE(p, 100);
    }
    EXPECT_EQ(MeshTextureUtils::GetProgress(), 100);
  }
}
