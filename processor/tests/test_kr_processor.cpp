#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "device/pool/MemoryPool.h"
#include "processor/KrProcessor.h"
#include "processor/testing/KrProcessorProbe.h"
#include "processor/testing/RecordingView.h"
#include "processor/testing/StandInEngine.h"

namespace {

using Probe = KrProcessorProbe;
using Calls = std::vector<std::string>;

// A processor that is not running: status changes and single passes run on the test thread,
// and every pause is cut short.
struct ProcessorFixture : ::testing::Test {
  ProcessorFixture() {
    view.ready = true;
    processor.bindViewPort(&view);
    // Shares engineGone with the fixture, so its deletion can be seen after the pointer is no
    // longer usable.
    engine = new StandInEngine(engineGone);
    // The processor takes the engine over: installing another one, or none, deletes it, as the
    // later test with nullptr shows.
    Probe::installEngine(processor, engine);
    // Only progress notes are expected here, and each one is released at once.
    Probe::setNotify(processor, [this](notify_object note, std::function<void()> release) {
      EXPECT_EQ(note.code, notify_object::kProgress);
      progress.push_back(static_cast<int>(note.value));
      release();
    });
  }
  MemoryPool pool;
  RecordingView view;
  KrProcessor processor{&pool};
  // Shared, so the flag outlives the engine that sets it.
  std::shared_ptr<std::atomic<bool>> engineGone = std::make_shared<std::atomic<bool>>(false);
  StandInEngine* engine = nullptr;
  std::vector<int> progress;
};

TEST_F(ProcessorFixture, EntryActionsOfEachStatus) {
  const Calls on = {"setDepthView(1)", "home", "setTouchEnable(0)"};
  const Calls off = {"setDepthView(0)", "hideBackgroundImage", "home", "setTouchEnable(1)"};
  struct Case {
    int from, to;
    Calls viewCalls;
    Calls engineCalls;
    bool busy, feeding, engineDeleted;
  };
  const Case cases[] = {
      {0, 1, on, {}, false, true, true},
      {0, 2, {on[0], on[1], on[2], "home"}, {}, false, false, false},
      {0, 3, {"home", on[0], on[1], on[2]}, {}, false, true, false},
      {3, 4, off, {}, true, false, false},
      {4, 5, {}, {}, false, true, false},
      {5, 6, {}, {}, true, true, false},
      {6, 7, {}, {}, false, true, false},
      {7, 8, {}, {}, true, true, false},
      {8, 9, {}, {}, false, true, false},
      {3, 10, off, {"rollbackStart"}, false, true, false},
      {10, 4, off, {"rollbackEnd"}, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to));
    KrProcessor p(&pool);
    RecordingView v;
    p.bindViewPort(&v);
    auto gone = std::make_shared<std::atomic<bool>>(false);
    auto* e = new StandInEngine(gone);
    Probe::installEngine(p, e);
    // With from 0 the fresh processor is not moved first.
    if (c.from) Probe::changeStatus(p, c.from);
    // Clearing the logs and the change flags, and setting feeding, leaves only what the change to
    // `to` does; a case with feeding false shows that the change cleared it.
    v.clearCalls();
    e->clearCalls();
    Probe::setChangeFlags(p, false);
    Probe::setFeeding(p, true);

    Probe::changeStatus(p, c.to);
    EXPECT_EQ(p.status(), c.to);
    EXPECT_EQ(v.calls(), c.viewCalls);
    // A deleted engine's log cannot be read; the gone flag stands in for it.
    if (!c.engineDeleted) {
      EXPECT_EQ(e->calls(), c.engineCalls);
    }
    EXPECT_EQ(gone->load(), c.engineDeleted);
    const auto f = Probe::flags(p);
    EXPECT_TRUE(f.capturePending && f.transformRefresh && f.homePending);
    EXPECT_EQ(f.busy, c.busy);
    EXPECT_EQ(f.feeding, c.feeding);
  }
}

TEST_F(ProcessorFixture, ChangingToTheCurrentStatusChangesNothing) {
  for (int s : {3, 10}) {
    Probe::changeStatus(processor, s);
    Probe::setChangeFlags(processor, false);
    view.clearCalls();
    engine->clearCalls();
    Probe::changeStatus(processor, s);
    const auto f = Probe::flags(processor);
    EXPECT_FALSE(f.capturePending || f.transformRefresh || f.homePending) << s;
    EXPECT_TRUE(view.calls().empty()) << s;
    EXPECT_TRUE(engine->calls().empty()) << s;  // no rollbackEnd when staying in 10
  }
}

// With the background off, entering 3 makes only "home" and entering 4 adds no view call at all,
// yet the background counts as shown.
TEST_F(ProcessorFixture, WithoutBackgroundOrViewOnlyTheFlagsChange) {
  Probe::setBackgroundEnabled(processor, false);
  Probe::changeStatus(processor, 3);
  EXPECT_EQ(view.calls(), Calls{"home"});
  Probe::changeStatus(processor, 4);
  EXPECT_EQ(view.calls(), Calls{"home"});
  EXPECT_TRUE(Probe::flags(processor).backgroundShown);

  // With no view bound, every status change still sets homePending, and lateCalls stays 0 because
  // nothing reaches the retired view.
  processor.bindViewPort(nullptr);
  view.retired = true;
  Probe::setBackgroundEnabled(processor, true);
  for (int s : {1, 2, 3, 4, 10}) {
    Probe::setChangeFlags(processor, false);
    Probe::changeStatus(processor, s);
    EXPECT_TRUE(Probe::flags(processor).homePending) << s;
  }
  EXPECT_EQ(view.lateCalls.load(), 0);
}

TEST_F(ProcessorFixture, ProgressIsReportedWhenItRisesAnd100Once) {
  // Only rises are reported, and each stage then ends with 100. Fusing {0,10,10,5,30} gives 0, 10,
  // 30 (the repeated 10 and the drop to 5 are skipped) and then 100. The next stage starts afresh,
  // so 20 is reported although it is below 100.
  engine->scriptProgress({0, 10, 10, 5, 30}, {20, 20, 50}, {40});
  Probe::setColourOn(processor, true);
  const int passes[][2] = {{4, 5}, {5, 3}, {6, 3}, {7, 2}, {8, 2}, {9, 2}};
  for (const auto& step : passes) {
    Probe::changeStatus(processor, step[0]);
    for (int i = 0; i < step[1]; ++i) Probe::runStatusWork(processor);
  }
  EXPECT_EQ(progress, (std::vector<int>{0, 10, 30, 100, 20, 50, 100, 40, 100}));
}

TEST_F(ProcessorFixture, TexturingWithoutColourPollsNothing) {
  Probe::changeStatus(processor, 8);
  Probe::runStatusWork(processor);
  EXPECT_EQ(engine->count("getTextureProgress"), 0);
  EXPECT_TRUE(progress.empty());
}

TEST_F(ProcessorFixture, RollbackDirectionIsConsumedOnce) {
  Probe::changeStatus(processor, 10);
  for (int direction : {1, 2}) {
    // Direction 1 rolls a fragment back and direction 2 recovers one.
    const char* op = direction == 1 ? "rollbackOneFragment" : "recoverOneFragment";
    engine->previewRefreshFlag = false;
    engine->pendingPreviewFlag = false;
    Probe::setRollbackDirection(processor, direction);
    Probe::runStatusWork(processor);
    Probe::runStatusWork(processor);
    EXPECT_EQ(engine->count(op), 1) << op;
    // Both previews were raised and drawn again in the first pass, once.
    EXPECT_FALSE(engine->previewRefreshFlag || engine->pendingPreviewFlag) << op;
    // getPendPreview is counted across both directions, so one call per consumed direction gives 1
    // and then 2.
    EXPECT_EQ(engine->count("getPendPreview"), direction) << op;
    EXPECT_EQ(Probe::flags(processor).rollbackDirection, 0);
  }
  EXPECT_EQ(engine->count("rollbackEnd"), 0);
}

TEST_F(ProcessorFixture, ScanningPassFeedsTheEngineOnlyWhileThereIsWork) {
  Probe::changeStatus(processor, 3);
  engine->clearCalls();
  Probe::runStatusWork(processor);  // no frame, nothing processing: the pass ends
  EXPECT_EQ(engine->calls(), Calls{"isProcessing"});

  engine->clearCalls();
  engine->processing = true;
  engine->frameResultFlag = true;
  Probe::runStatusWork(processor);
  // A finished frame result is drawn through the pending preview.
  EXPECT_EQ(engine->calls(),
            (Calls{"isProcessing", "addOnePointCloudFromQueue", "process", "getPendPreview"}));
  EXPECT_FALSE(engine->frameResultFlag);  // drawn and cleared

  // With a depth frame while feeding, the frame goes in and the engine is not asked.
  engine->clearCalls();
  engine->processing = false;
  Probe::setFeeding(processor, true);
  // 256000 bytes are 128000 16-bit samples, the count the preload queue gets.
  ChunkNode* depth = pool.myMalloc(256000);
  depth->size = 256000;
  depth->data[0] = depth->data[1] = 0;  // the last sample of a 1-pixel project: not 0xFFFF
  Probe::runStatusWork(processor, depth);
  // isProcessing is not asked because a frame is present.
  EXPECT_EQ(engine->calls(), (Calls{"addDepthFrameToPreloadQueue(128000,-1,0)",
                                    "addOnePointCloudFromQueue", "process"}));
  pool.myFree(depth);
}

TEST_F(ProcessorFixture, WithoutAnEngineTheLaterStatusesDoNothing) {
  Probe::installEngine(processor, nullptr);
  EXPECT_TRUE(engineGone->load());
  Probe::setColourOn(processor, true);
  for (int s = 1; s <= 10; ++s) {
    Probe::changeStatus(processor, s);
    Probe::setRollbackDirection(processor, 1);
    Probe::runStatusWork(processor);
  }
  Probe::changeStatus(processor, 3);  // leaving 10 without an engine
  EXPECT_TRUE(progress.empty());
}

TEST_F(ProcessorFixture, StatusOneReturnsQueuedFramesToThePool) {
  // The 256000-byte depth nodes and the 921600-byte colour nodes return to separate idle lists, 0
  // and 1.
  for (int i = 0; i < 3; ++i) Probe::queueDepth(processor, pool.myMalloc(256000));
  for (int i = 0; i < 5; ++i) Probe::queueColour(processor, pool.myMalloc(921600));
  Probe::changeStatus(processor, 1);
  EXPECT_EQ(Probe::queuedFrames(processor), 0u);
  EXPECT_EQ(pool.idleCount(0), 3);
  EXPECT_EQ(pool.idleCount(1), 5);
  EXPECT_FALSE(Probe::hasEngine(processor));
}

TEST(KrProcessor, StartsIdleWithAVersionText) {
  // A null pool is accepted while nothing is posted.
  KrProcessor p(nullptr);
  EXPECT_FALSE(p.versionText().empty());
  EXPECT_EQ(p.status(), KrProcessor::kNone);
  EXPECT_FALSE(p.isRunning());
  p.stop();  // never started: nothing to do
}

}  // namespace
