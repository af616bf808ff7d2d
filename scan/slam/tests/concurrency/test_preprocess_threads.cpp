/*
 * Checks that depth preprocessing and the normal view-angle filter give the same results when
 * separate frames run at once. Four grid frames are first processed one after another as the
 * reference; odd indices use the global parameters and even ones the live parameters. Each frame
 * is then processed on its own thread, and the point counts and sample lists must match the
 * reference.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "geometry/foundation/PointCloud.h"
#include "scan/slam/DepthPreprocess.h"
#include "scan/slam/RIRWrapper.h"
#include "scan/slam/tests/SlamFixtures.h"

namespace {

// The scan thread and the global-fusion loader prepare different frames at the same time;
// the facade's cloud operations run beside them. Each result must equal the one-thread result.
TEST(PreprocessThreads, DifferentFramesAtOnceGiveTheOneThreadResults) {
  QN::RegDepthParams live;
  live.deleteBoundarySize = 1;
  live.isolationRate = 0.05;
  live.normalSmoothCount = 1;
  live.normalSmoothRadius = 2;
  live.preSampling = 50;
  // The global set copies the live values and adds only the global boundary, isolation and
  // point-cap fields, so odd and even frames differ just in those.
  QN::RegDepthParams global = live;
  global.globalDeleteBoundarySize = 2;
  global.globalIsolationRate = 0.05;
  global.maxPointCount = 3000;

  auto frame = [](int k) {
    // The pattern shifts with k, so each of the four frames is built from its own input and no two
    // threads share a cloud.
    return QN::test::MakeGridFrame(120, 80, 0.5, false,
                                   [k](int x, int y) { return (x + 3 * y + k) % 17 == 0; });
  };
  auto run = [&](int k, std::vector<int>& samples) {
    auto f = frame(k);
    const bool isGlobal = k % 2 == 1;
    EXPECT_TRUE(QN::DepthPreprocess::PreProcDepthData(k, f.get(), &samples, nullptr,
                                                      isGlobal ? global : live, isGlobal));
    std::vector<int> pixels = QN::test::PixelsByIndex(f->GetPointCount());
    EXPECT_TRUE(QN::DepthPreprocess::FilterNormalViewAngle(f.get(), 70, &pixels));
    return f;
  };

  std::vector<std::vector<int>> expectedSamples(4);
  std::vector<int> expectedCounts;
  for (int k = 0; k < 4; ++k) expectedCounts.push_back(run(k, expectedSamples[k])->GetPointCount());

  std::vector<std::vector<int>> samples(4);
  std::vector<int> counts(4);
  std::vector<std::thread> threads;
  for (int k = 0; k < 4; ++k) {
    // k is captured by value because the loop variable changes. Each thread writes only its own
    // slot of counts and samples, both sized before any thread starts, so no vector is resized
    // while threads share it.
    threads.emplace_back([&, k] { counts[k] = run(k, samples[k])->GetPointCount(); });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counts, expectedCounts);
  EXPECT_EQ(samples, expectedSamples);
}

}  // namespace
