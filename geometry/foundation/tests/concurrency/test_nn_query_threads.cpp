#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "geometry/foundation/NNQuery.h"
#include "geometry/foundation/PointCloudInfo.h"
#include "geometry/foundation/PointList.h"
#include "geometry/foundation/Services.h"
#include "geometry/testsupport/CloudScenes.h"

using namespace RIR;

// Readers of cached lists and of one tree run side by side, as the parallel smoothing and
// the registration tasks do; under ThreadSanitizer this shows that such reads write nothing.
TEST(NeighbourConcurrency, CachedReadsAndTreeQueriesFromManyThreads) {
  int oldThreads = GetThreadCount();
  SetThreadCount(4);
  PointCloud c = nnfix::Scattered(2000, 21);
  PointCloudPointList list(&c);
  PointCloudInfo info;
  ASSERT_EQ(info.InitNNQuery(&list, 9), 0);
  ASSERT_EQ(info.ComputeNeighbors(9, &list, nullptr), 0);
  const NNQuery* tree = info.GetNNQuery();

  const int readers = 4;
  std::vector<int> mismatches(readers, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < readers; ++t) {
    threads.emplace_back([&, t] {
      std::vector<int> found;
      for (int i = t; i < 2000; i += readers) {
        const int* ids = nullptr;
        const double* d = nullptr;
        if (info.GetNeighbor(i, 9, &ids, &d, nullptr) != 0 || ids[0] != i) ++mismatches[t];
        Vector3 p = c.GetPointCoord(i);
        if (tree->FindRadiusNN(p.x, p.y, p.z, d[8], found, nullptr) != 0 || found.size() < 9) {
          ++mismatches[t];
        }
        const double q[3] = {p.x, p.y, p.z};
        int id = -1;
        if (tree->FindKNN(q, 1, 1, &id, nullptr) != 0 || id != i) ++mismatches[t];
      }
    });
  }
  // Meanwhile a batched query spreads over a pool of its own.
  std::vector<int> all(2000 * 3);
  EXPECT_EQ(tree->FindKNN(&list, nullptr, 3, all.data(), nullptr), 0);
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < readers; ++t) EXPECT_EQ(mismatches[t], 0);
  for (int i = 0; i < 2000; ++i) EXPECT_EQ(all[i * 3], i);
  SetThreadCount(oldThreads);
}
