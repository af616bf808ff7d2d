#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "app/headless/detail/CountingEngine.h"

namespace {

using headless_detail::FrameLedger;

// In step, a scanner paced by the frames taken hears of each frame once while the frames
// registered, that one included, stay below the target: before the frame's registration when
// it cannot reach the target whatever it gives, else only after it failed. The scanner thus
// stops on the frame that reached the target, whatever failed before it, and never moves on
// past it ("H": the scanner heard of a frame; "rN": a registration gave code N).
TEST(FrameLedger, InStepTheScannerMovesOnUntilTheTargetHasRegistered) {
  const struct {
    long long target;
    std::vector<int> results;
    std::string heard;
    long long registered;
  } cases[] = {
      {3, {0, 9, 0, 0}, "H r0 H r9 H r0 r0", 3},
      {2, {0, 9, 9, 0}, "H r0 r9 H r9 H r0", 2},
      {1, {2, 0}, "r2 H r0", 1},
      {1, {0, 0}, "r0 r0", 2},  // a frame taken again after the target moves nothing
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.heard);
    FrameLedger ledger;
    std::string heard;
    ledger.setFedHook([&heard] { heard += heard.empty() ? "H" : " H"; });
    ledger.setTarget(c.target);
    long long registered = 0;
    for (int result : c.results) {
      ledger.stepStarted();
      // A scan that waits for the target sees the frame once its registration came back.
      EXPECT_EQ(ledger.registeredCount(), registered);
      heard += (heard.empty() ? "r" : " r") + std::to_string(result);
      ledger.stepEnded(result);
      registered += result == 0 ? 1 : 0;
      EXPECT_EQ(ledger.registeredCount(), registered);
    }
    EXPECT_EQ(heard, c.heard);
    EXPECT_EQ(ledger.registeredCount(), c.registered);
    EXPECT_EQ(ledger.fedCount(), static_cast<long long>(c.results.size()));
  }
}

// The drawing looks at the newest result after each frame; in step the ledger has counted
// that frame's failure already, so it is counted once.
TEST(FrameLedger, AFailureSeenByTheDrawingAfterTheStepCountsOnce) {
  FrameLedger ledger;
  ledger.stepStarted();
  ledger.stepEnded(9);
  ledger.sawRegistration(9);
  ledger.sawRegistration(9);
  EXPECT_EQ(ledger.failedCount(), 1);
  EXPECT_EQ(ledger.registeredCount(), 0);
}

// How long tracking has stayed lost runs on the device's stamps of the frames whose results
// came, never on the wall clock: a slow machine that keeps registering is not lost however far
// apart its frames, a registered frame sets the clock back to nothing, and the stamps' 32-bit
// wrap is no jump. The same table in step and through the preload queue, where the drawing
// reads each result.
TEST(FrameLedger, TrackingLostRunsOnTheScannersClockFromTheFirstFrameLost) {
  struct Frame {
    int64_t stampMs;  // wrapped to 32 bits as the device sends it
    int result;
  };
  const int64_t wrap = std::numeric_limits<int32_t>::max() - 10;
  const struct {
    const char* name;
    std::vector<Frame> frames;
    double longest, last;  // seconds lost: the most while it ran, and at its end
  } cases[] = {
      {"tracks at 30 fps", {{0, 0}, {33, 0}, {67, 0}, {100, 0}}, 0, 0},
      {"a slow machine that keeps registering", {{0, 0}, {5000, 0}, {30000, 0}, {90000, 0}}, 0, 0},
      {"lost at once", {{0, 7}, {400, 5}, {1200, 7}}, 1.2, 1.2},
      {"lost for good at 30 fps", {{0, 0}, {33, 7}, {67, 7}, {1033, 9}, {3033, 7}}, 3.0, 3.0},
      {"lost briefly and resumed", {{0, 0}, {33, 1}, {1033, 7}, {2033, 7}, {2067, 0}}, 2.0, 0},
      {"lost again after a resume", {{0, 7}, {5000, 7}, {5500, 0}, {6000, 7}, {6500, 7}}, 5.0, 0.5},
      {"a second a frame, paced by the frames taken",
       {{0, 0}, {1000, 0}, {2000, 7}, {3000, 7}, {4000, 7}, {5000, 7}}, 3.0, 3.0},
      {"stamps that wrap", {{wrap, 0}, {wrap + 33, 7}, {wrap + 1033, 7}}, 1.0, 1.0},
  };
  for (const bool inStep : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (inStep ? ", in step" : ", preloaded"));
      FrameLedger ledger;
      std::vector<std::vector<uint16_t>> depth(c.frames.size(), std::vector<uint16_t>(16));
      double longest = 0;
      for (size_t i = 0; i < c.frames.size(); ++i) {
        const int32_t stamp = static_cast<int32_t>(static_cast<uint32_t>(c.frames[i].stampMs));
        ledger.posted(depth[i].data(), 2 * depth[i].size(), stamp);
        ledger.handedToEngine(depth[i].data(), true);
        if (inStep) {
          ledger.stepStarted();
          ledger.stepEnded(c.frames[i].result);
        } else {
          ledger.fedToRegistration();
        }
        ledger.sawRegistration(c.frames[i].result);
        longest = std::max(longest, ledger.lostSeconds());
      }
      EXPECT_NEAR(longest, c.longest, 1e-9);
      EXPECT_NEAR(ledger.lostSeconds(), c.last, 1e-9);
    }
  }
}

}  // namespace
