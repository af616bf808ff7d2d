#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "geometry/foundation/Services.h"
#include "scan/markers/MarkPointUtils.h"
#include "scan/markers/tests/MarkerTestUtil.h"

namespace {

using QN::MarkPointUtils;

// The scan processor's thread and the engine's thread detect at the same time, each with both
// sides on two threads; few markers, so every call takes the sharpening retry (whose kernel is
// built on first use).
class DetectThreads : public markers_test::MarkerState {};

TEST_F(DetectThreads, TwoCallersWithTwoThreadsEachGetTheSerialResult) {
  std::vector<cv::Point2f> left, right;
  for (int k = 0; k < 6; ++k) {
    const cv::Point2f p(100.f + 80 * k, 80.f + 45 * k);
    left.push_back(p);
    right.push_back(p - cv::Point2f(40.f + 5 * k, 0));
  }
  const cv::Mat l = markers_test::DrawDiscs(640, 400, left, 5, 20, 230);
  const cv::Mat r = markers_test::DrawDiscs(640, 400, right, 5, 20, 230);

  // OpenCV's own worker pool (TBB, not built for ThreadSanitizer, whose internal hand-overs
  // it reports) stays off: the threads under test are the callers' and the detection's.
  cv::setNumThreads(0);
  const int threads = RIR::GetThreadCount();
  testing::internal::CaptureStdout();
  RIR::SetThreadCount(1);
  std::vector<cv::Point3d> serial;
  const int serialResult = MarkPointUtils::CalcMarkPointsByRectifyImage(l, r, false, serial);
  RIR::SetThreadCount(2);
  std::vector<cv::Point3d> got[2];
  int result[2] = {1, 1};
  std::vector<std::thread> callers;
  for (int c = 0; c < 2; ++c)
    callers.emplace_back([&, c] {
      for (int k = 0; k < 4; ++k) result[c] = MarkPointUtils::CalcMarkPointsByRectifyImage(l, r, false, got[c]);
    });
  for (std::thread& t : callers) t.join();
  RIR::SetThreadCount(threads);
  const std::string log = testing::internal::GetCapturedStdout();

  ASSERT_EQ(serialResult, 0) << log;
  EXPECT_EQ(serial.size(), 6u) << log;
  for (int c = 0; c < 2; ++c) {
    EXPECT_EQ(result[c], serialResult);
    EXPECT_EQ(got[c], serial);
  }
}

}  // namespace
