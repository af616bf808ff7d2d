/*
 * Tests the step-cancel calls: RunUnlessCancelled returns true after work that ends, and false
 * once a request comes, leaving the work to run on alone. The fixture clears the request before
 * and after each test, since a request stays until cleared and would fail the next test.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "geometry/foundation/StepCancel.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Waits for done with a generous deadline; false when it never came.
template <typename Done>
bool WaitFor(Done done, std::chrono::seconds limit = 30s) {
  const auto end = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

struct StepCancelTest : testing::Test {
  void SetUp() override { RIR::ClearStepCancel(); }
  void TearDown() override { RIR::ClearStepCancel(); }
};

TEST_F(StepCancelTest, WorkThatEndsIsWaitedFor) {
  auto value = std::make_shared<std::atomic<int>>(0);
  EXPECT_TRUE(RIR::RunUnlessCancelled([value] {
    std::this_thread::sleep_for(30ms);
    *value = 7;
  }));
  EXPECT_EQ(value->load(), 7);
}

// The request comes while the work runs: the caller is back within a poll, the work runs on
// to its end with what it owns.
TEST_F(StepCancelTest, ACancelLeavesTheWorkBehind) {
  // The work outlives the call, so it holds its flags by shared pointer rather than by reference
  // to this frame's locals.
  auto release = std::make_shared<std::atomic<bool>>(false);
  auto ended = std::make_shared<std::atomic<bool>>(false);
  std::thread canceller([] {
    std::this_thread::sleep_for(50ms);
    RIR::RequestStepCancel();
  });
  const Clock::time_point start = Clock::now();
  EXPECT_FALSE(RIR::RunUnlessCancelled([release, ended] {
    while (!release->load()) std::this_thread::sleep_for(1ms);
    *ended = true;
  }));
  canceller.join();
  // Returning well under 5 s shows the caller did not wait for the work, which ends only on
  // release.
  EXPECT_LT(Clock::now() - start, 5s);
  EXPECT_FALSE(ended->load());
  *release = true;
  // Releasing lets the abandoned work end before the test does.
  EXPECT_TRUE(WaitFor([&] { return ended->load(); }));
}

TEST_F(StepCancelTest, ARequestStaysUntilCleared) {
  RIR::RequestStepCancel();
  EXPECT_TRUE(RIR::StepCancelRequested());
  auto ran = std::make_shared<std::atomic<bool>>(false);
  EXPECT_FALSE(RIR::RunUnlessCancelled([ran] { *ran = true; }));
  // The refused call does not consume the request.
  EXPECT_TRUE(RIR::StepCancelRequested());
  RIR::ClearStepCancel();
  EXPECT_FALSE(RIR::StepCancelRequested());
  EXPECT_TRUE(RIR::RunUnlessCancelled([ran] { *ran = true; }));
  EXPECT_TRUE(ran->load());
}

}  // namespace
