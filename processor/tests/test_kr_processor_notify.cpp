/*
 * Tests how the processor sends notifications. A callback installed through the probe records each
 * code and value it receives. The tests check which calls send what, which tip and colour each
 * registration result maps to, and the text looked up for each code. Tips are dropped when they
 * repeat the last code sent, while progress and depth notices go out every time.
 */
#include <gtest/gtest.h>

#include <vector>

#include "device/pool/MemoryPool.h"
#include "processor/KrProcessor.h"
#include "processor/detail/ProcessorColors.h"
#include "processor/testing/KrProcessorProbe.h"
#include "scan/utils/QuenbyUtils.h"

namespace {

using Probe = KrProcessorProbe;

struct Notes : ::testing::Test {
  Notes() {
    // The callback records each notification as a code and value pair, and checks that none
    // carries the flag or an extra value.
    Probe::setNotify(processor, [this](notify_object n, std::function<void()> release) {
      EXPECT_FALSE(n.flag);
      EXPECT_EQ(n.extra, 0);
      received.push_back({n.code, n.value});
      release();  // harmless, once
    });
    processor.showTips(0x7777);  // the last code is process-wide: start from a known one
    // Clearing after the reset tip leaves each test with only its own notifications.
    received.clear();
  }
  MemoryPool pool;
  KrProcessor processor{&pool};
  std::vector<std::pair<int, int64_t>> received;
};

// Five tip calls give three notifications, each with value 1: the repeats of 0x10008 and of 0 are
// dropped, but 0x10008 after 0 is sent again. Progress (0x10000000) and depth (0x20000000) carry
// their argument and are sent on every call.
TEST_F(Notes, TipsAreSentOnceUntilAnotherCodeComes) {
  processor.showTips(0x10008);
  processor.showTips(0x10008);
  processor.showTips(0);
  processor.showTips(0);
  processor.showTips(0x10008);
  processor.notifyProgress(40);
  processor.notifyProgress(40);
  processor.notifyZmax(312);
  processor.notifyZmax(312);
  EXPECT_EQ(received, (std::vector<std::pair<int, int64_t>>{{0x10008, 1},
                                                             {0, 1},
                                                             {0x10008, 1},
                                                             {0x10000000, 40},
                                                             {0x10000000, 40},
                                                             {0x20000000, 312},
                                                             {0x20000000, 312}}));
}

TEST_F(Notes, RegistrationResultsGiveTipAndColour) {
  using namespace processor_detail;
  const struct {
    int result;
    int tip;  // -1: none
    osg::Vec4f colour;
  } cases[] = {
      {0, 0, ColorFrontCur},        {1, -1, ColorDrop},         {2, -1, ColorDrop},
      {3, 0x10001, ColorError},     {4, -1, ColorFrontCur},     {5, 0x10008, ColorError},
      {6, 0x10002, ColorError},     {7, 0x10003, ColorError},   {8, 0x10005, ColorError},
      {9, 0x10006, ColorError},     {10, 0x10007, ColorError},
      {11, KrProcessor::kTipTooFar, ColorError},                {42, -1, ColorFrontCur},
  };
  for (const auto& c : cases) {
    // Resetting to a code that no case uses lets a tip equal to the previous case's tip still be
    // sent.
    processor.showTips(0x7777);
    received.clear();
    EXPECT_EQ(processor.showProcessTips(c.result), c.colour) << c.result;
    if (c.tip < 0)
      EXPECT_TRUE(received.empty()) << c.result;
    else
      EXPECT_EQ(received, (std::vector<std::pair<int, int64_t>>{{c.tip, 1}})) << c.result;
  }
}

TEST(KrProcessorMessages, TableAndUnknownCodes) {
  EXPECT_EQ(KrProcessor::getMessage(0x10003), "Miss track");
  EXPECT_EQ(KrProcessor::getMessage(0x10000022), "Texturing failed");
  // Codes without a table entry give an empty string.
  EXPECT_EQ(KrProcessor::getMessage(0x10000), "");
  EXPECT_EQ(KrProcessor::getMessage(0x30000), "");
}

// The tip of frames refused for their depth names the limit in force.
TEST(KrProcessorMessages, TooFarNamesTheDepthLimit) {
  // The message is built from the current clip distance on each call, so the value saved here is
  // put back at the end for the other tests.
  const float before = QN::QuenbyUtils::sClipDistance;
  QN::QuenbyUtils::sClipDistance = 1000;
  EXPECT_EQ(KrProcessor::getMessage(KrProcessor::kTipTooFar),
            "Too far: depth beyond 1000 mm is not scanned, move closer");
  QN::QuenbyUtils::sClipDistance = 1500;
  EXPECT_EQ(KrProcessor::getMessage(KrProcessor::kTipTooFar),
            "Too far: depth beyond 1500 mm is not scanned, move closer");
  QN::QuenbyUtils::sClipDistance = before;
}

// No notify callback is set here, so these calls must return without sending anything.
TEST(KrProcessorMessages, NothingIsSentBeforeACallbackExists) {
  MemoryPool pool;
  KrProcessor processor(&pool);
  processor.notifyProgress(5);  // dropped, no crash
  processor.showTips(0x10009);
}

}  // namespace
