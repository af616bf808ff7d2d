#include <gtest/gtest.h>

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

}  // namespace
