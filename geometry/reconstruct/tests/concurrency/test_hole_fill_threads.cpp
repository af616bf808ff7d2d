#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "geometry/reconstruct/HoleFill.h"
#include "geometry/reconstruct/tests/mesh_fixtures.h"

using namespace RIR;

// Chart tasks fill the extra holes of their charts on several threads at once: the calls
// share only the progress object and the log, and each must give what it gives alone.
TEST(HoleFillThreads, ConcurrentFillsGiveTheirOwnResults) {
  auto make = [](int k) {
    return mesh_fixtures::MakeGrid(12 + k, 10, 1.0, [k](int i, int j) {
      return (i >= 2 && i < 5 + k && j >= 3 && j < 6) || (i == 9 && j == 2);
    });
  };
  std::vector<std::vector<int>> alone(4), together(4);
  for (int k = 0; k < 4; ++k) {
    auto mesh = make(k);
    ASSERT_EQ(FillMeshHoleInternal::FillHoles(mesh.get(), nullptr, FILL_HOLE_FLAT, nullptr, nullptr), 0);
    alone[k] = mesh_fixtures::Corners(*mesh);
  }
  std::vector<std::thread> threads;
  std::vector<int> results(4, -1);
  for (int k = 0; k < 4; ++k) {
    threads.emplace_back([&, k] {
      auto mesh = make(k);
      results[k] = FillMeshHoleInternal::FillHoles(mesh.get(), nullptr, FILL_HOLE_FLAT, nullptr, nullptr);
      together[k] = mesh_fixtures::Corners(*mesh);
    });
  }
  for (std::thread& t : threads) t.join();
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(results[k], 0);
    EXPECT_EQ(together[k], alone[k]) << k;
  }
}
