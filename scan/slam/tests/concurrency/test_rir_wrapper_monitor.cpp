// The batch reconstruction's console monitor: what it prints, when it ends, and that only one
// runs. It polls every 2 s, so these tests take a few seconds each.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "geometry/foundation/ApiProgress.h"
#include "geometry/foundation/Color.h"
#include "geometry/foundation/PointCloud.h"
#include "scan/slam/RIRWrapper.h"

namespace {

using QN::RIRWrapper;
using namespace std::chrono_literals;

// Waits up to `limit` for the condition; true once it holds.
template <typename Condition>
bool WaitFor(Condition condition, std::chrono::milliseconds limit = 10000ms) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// A run that fails at once: two unaligned frames.
int FailedRun() {
  std::vector<std::shared_ptr<RIR::PointCloud>> clouds = {
      std::make_shared<RIR::PointCloud>(), std::make_shared<RIR::PointCloud>()};
  std::vector<std::shared_ptr<RIR::ImageInfo>> images;
  std::vector<std::vector<int>> pixels, masks;
  return RIRWrapper::Reconstruction("", "", clouds, images, pixels, masks, false);
}

class RIRWrapperMonitor : public testing::Test {
 protected:
  void SetUp() override {
    RIRWrapper::Clear();
    RIRWrapper::sProgressPercent = 0;
  }
  void TearDown() override {
    // No monitor outlives its test.
    RIRWrapper::SetProgress(12);
    EXPECT_TRUE(WaitFor([] { return !RIRWrapper::IsProgressOpen(); }));
    RIRWrapper::Clear();
  }
};

TEST_F(RIRWrapperMonitor, PrintsRisesAboveFourAndEndsAtTheLastCode) {
  RIRWrapper::SetProgress(1);  // 12 %
  testing::internal::CaptureStdout();
  int endCode = -1;
  std::thread monitor([&endCode] { endCode = RIRWrapper::RecordProgress(); });
  ASSERT_TRUE(WaitFor([] { return RIRWrapper::sProgressPercent.load() == 12; }));
  RIRWrapper::SetProgress(3);  // 16 %: a rise of 4 is not printed
  std::this_thread::sleep_for(2500ms);
  EXPECT_EQ(RIRWrapper::sProgressPercent.load(), 12);
  RIR::ApiProgress::Get()->SetLocalProgress(0.5);  // 17 %
  EXPECT_TRUE(WaitFor([] { return RIRWrapper::sProgressPercent.load() == 17; }));
  RIRWrapper::SetProgress(12);
  monitor.join();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(endCode, 12);
  EXPECT_EQ(out, "progress12\nprogress17\nprogress100\n");
}

TEST_F(RIRWrapperMonitor, OneMonitorAtATimeEndingWithAFailedRun) {
  RIRWrapper::SetProgress(1);
  testing::internal::CaptureStdout();
  RIRWrapper::OpenProgress();
  EXPECT_TRUE(RIRWrapper::IsProgressOpen());
  ASSERT_TRUE(WaitFor([] { return RIRWrapper::sProgressPercent.load() == 12; }));
  // A second start would reset the printed value to 0 and print 12 again.
  RIRWrapper::sProgressPercent = 10;
  RIRWrapper::OpenProgress();
  EXPECT_EQ(RIRWrapper::sProgressPercent.load(), 10);

  // The run fails at code 0 and the monitor ends with it, not at a code.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(FailedRun(), 1);
  EXPECT_TRUE(WaitFor([] { return !RIRWrapper::IsProgressOpen(); }, 1500ms));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms) << "woken, not polled";
  EXPECT_EQ(RIRWrapper::sProgress.load(), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("progress12"), out.rfind("progress12")) << out;

  // Once it has ended, a new one starts from 0.
  RIRWrapper::sProgressPercent = 10;
  RIRWrapper::OpenProgress();
  EXPECT_EQ(RIRWrapper::sProgressPercent.load(), 0);
  EXPECT_TRUE(RIRWrapper::IsProgressOpen());
}

TEST_F(RIRWrapperMonitor, ARunOnAnotherThreadEndsTheMonitorWatchingIt) {
  RIRWrapper::OpenProgress();
  int code = -1;
  std::thread run([&code] { code = FailedRun(); });
  run.join();
  EXPECT_EQ(code, 1);
  EXPECT_TRUE(WaitFor([] { return !RIRWrapper::IsProgressOpen(); }, 1500ms));
}

}  // namespace
