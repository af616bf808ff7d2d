#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "device/pool/MemoryPool.h"
#include "geometry/foundation/PointCloud.h"
#include "processor/KrProcessor.h"
#include "processor/testing/KrProcessorProbe.h"
#include "processor/testing/RecordingView.h"
#include "processor/testing/StandInEngine.h"

namespace {

using Probe = KrProcessorProbe;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

RIR::PointCloud* Cloud(int n) {
  auto* cloud = new RIR::PointCloud(false, false, false);
  for (int i = 0; i < n; ++i) cloud->InsertPoint(RIR::Vector3(i, 0.5 * i, 600));
  return cloud;
}

// The scan view's switches on the user-interface thread while the processing thread draws a
// scan: the layers and their materials are changed by both, so they must meet only under the
// processor's lock (and the view's, for the state the view draws from).
TEST(KrProcessorRenderThreads, ViewSwitchesWhileAScanDraws) {
  MemoryPool pool;
  RecordingView view;
  KrProcessor processor(&pool);
  processor.bindViewPort(&view);
  processor.init({{"zmax", "1000"}, {"rgbBackground", "1"}}, nullptr);
  view.ready = true;
  const auto until = Clock::now() + 3s;
  while (processor.status() != KrProcessor::kPreview && Clock::now() < until)
    std::this_thread::sleep_for(2ms);
  ASSERT_EQ(processor.status(), KrProcessor::kPreview);

  // A scripted scan: every pass takes a frame, a kept one, and refreshes both previews.
  auto* engine = new StandInEngine;
  engine->processing = true;
  engine->frameReady = true;
  engine->previewRefreshFlag = true;
  engine->pendingPreviewFlag = true;
  engine->previewCache.reset(Cloud(200));
  engine->pendPreview.reset(Cloud(100));
  engine->lastCloud.reset(Cloud(300));
  engine->lastPose.InitIdentityTransform();
  Probe::installEngine(processor, engine);
  Probe::setColourOn(processor, true);
  Probe::changeStatus(processor, KrProcessor::kScanReady);
  Probe::changeStatus(processor, KrProcessor::kScanning);
  Probe::setFeeding(processor, true);

  const auto end = Clock::now() + 1500ms;
  int toggles = 0;
  while (Clock::now() < end) {
    processor.setRenderColor(toggles % 2 == 0);
    processor.setRGBBGValid(toggles % 3 != 0);
    processor.onDepthZStepChanged(toggles % 4);
    processor.home(toggles % 5 == 0);
    ++toggles;
    std::this_thread::sleep_for(1ms);
  }
  processor.stop();
  EXPECT_GT(toggles, 100);
  // The trail never grew past its six layers while the switches ran.
  EXPECT_LE(Probe::trail(processor).size(), 6u);
  EXPECT_GT(view.draws().size(), 10u);
}

}  // namespace
