#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "geometry/foundation/StageTimer.h"

namespace {

// Spins until the process has used at least `seconds` of CPU beyond the start of the call.
void BurnCpu(double seconds) {
  const auto start = std::chrono::steady_clock::now();
  volatile double sink = 0;
  while (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < seconds)
    for (int i = 0; i < 10000; ++i) sink = sink + i * 0.5;
}

}  // namespace

TEST(StageTimer, LapsAreConsecutiveAndKeptInOrder) {
  RIR::TakeStageRecords();  // whatever earlier tests left
  RIR::StageTimer timer;
  BurnCpu(0.05);
  const RIR::StageRecord first = timer.Lap("first");
  std::vector<char> block(64 << 20, 1);  // 64 MiB touched: the resident size must show it
  const RIR::StageRecord second = timer.Lap("second");
  EXPECT_GE(first.wallSeconds, 0.05);
  EXPECT_GT(first.cpuSeconds, 0.01);
  EXPECT_GE(second.wallSeconds, 0.0);
  EXPECT_GE(second.peakMb, second.residentMb);
  EXPECT_GE(second.residentMb, first.residentMb + 32);
  EXPECT_GT(block[block.size() - 1], 0);

  const std::vector<RIR::StageRecord> kept = RIR::TakeStageRecords();
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].name, "first");
  EXPECT_EQ(kept[1].name, "second");
  EXPECT_DOUBLE_EQ(kept[0].wallSeconds, first.wallSeconds);
  EXPECT_TRUE(RIR::TakeStageRecords().empty());  // taken once
}

TEST(StageTimer, KeepsOnlyTheLatestRecords) {
  RIR::TakeStageRecords();
  RIR::StageTimer timer;
  for (int i = 0; i < 5000; ++i) timer.Lap(std::to_string(i));
  const std::vector<RIR::StageRecord> kept = RIR::TakeStageRecords();
  ASSERT_EQ(kept.size(), 4096u);
  EXPECT_EQ(kept.front().name, std::to_string(5000 - 4096));
  EXPECT_EQ(kept.back().name, "4999");
}
