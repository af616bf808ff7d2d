// Poisson solves at once, as when a cancelled one runs on beside the next: the library's log is
// one for the whole process, yet each solve's progress follows its own stages only, and a solve
// keeps its stages when another one ends (here by throwing) before it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <thread>
#include <vector>

#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/TriMesh.h"
#include "geometry/reconstruct/PoissonReconstructionWrapper.h"
#include "geometry/reconstruct/detail/PoissonReconstructKit.h"
#include "geometry/reconstruct/tests/reconstruct_fixtures.h"

namespace {

std::vector<double> Reports(int points, int depth, std::atomic<int>* count = nullptr) {
  std::unique_ptr<RIR::PointCloud> cloud =
      fixtures::FibonacciSphere(points, 30, RIR::Vector3(0, 0, 100));
  SPR::RIRPointStream<float> stream(cloud.get());
  std::vector<double> reports;
  std::unique_ptr<RIR::TriMesh> mesh(
      SPR::detail::SolveCloseMeshWithProgress(stream, depth, [&](double local) {
        reports.push_back(local);
        if (count) ++*count;
      }));
  EXPECT_NE(mesh, nullptr);
  return reports;
}

TEST(PoissonReconstructionWrapperThreads, EachSolveReportsItsOwnStages) {
  // Every solve that ends logs the same stages, whatever its cloud.
  const std::vector<double> alone = Reports(500, 5);
  ASSERT_GE(alone.size(), 6u);

  // The slow solve's stages take about half a second; the other two start once it is in them.
  std::atomic<int> slowCount{0};
  std::vector<double> slow;
  std::thread slowThread([&] { slow = Reports(3000, 6, &slowCount); });
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (slowCount < 2 && std::chrono::steady_clock::now() < giveUp)
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  RIR::PointCloud empty(true, false, false);
  SPR::RIRPointStream<float> none(&empty);
  EXPECT_THROW(SPR::detail::SolveCloseMeshWithProgress(none, 5, [](double) {}), std::exception);
  const std::vector<double> quick = Reports(500, 5);
  slowThread.join();
  EXPECT_EQ(quick, alone);
  EXPECT_EQ(slow, alone);
}

}  // namespace
