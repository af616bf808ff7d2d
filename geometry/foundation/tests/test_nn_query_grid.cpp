#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "geometry/foundation/NNQuery.h"
#include "geometry/foundation/detail/NNQueryGrid.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/PointCloudInfo.h"
#include "geometry/foundation/PointList.h"
#include "geometry/foundation/Services.h"

namespace {

using RIR::NNQuery;

struct Case {
  std::string name;
  std::vector<double> coords;
  bool gridSuits;  // whether the cell search takes it (else the tree answers)
};

void Add(std::vector<double>& c, double x, double y, double z) {
  c.push_back(x);
  c.push_back(y);
  c.push_back(z);
}

std::vector<Case> Cases() {
  std::vector<Case> cases;
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  {
    // A depth-frame-like sheet: rows of a pinhole grid on a tilted, bumpy plane, in float
    // precision like scanned points.
    Case c{"sheet", {}, true};
    for (int v = 0; v < 60; ++v) {
      for (int u = 0; u < 80; ++u) {
        const double x0 = (u - 40) / 100.0, y0 = (v - 30) / 100.0;
        const double z = 0.6 + 0.1 * x0 + 0.01 * std::sin(x0 * 25) * std::cos(y0 * 25);
        Add(c.coords, static_cast<float>(x0 * z), static_cast<float>(y0 * z),
            static_cast<float>(z));
      }
    }
    cases.push_back(c);
  }
  {
    // An integer lattice plane: most neighbours tie in distance, so the id order decides.
    Case c{"lattice plane with ties", {}, true};
    for (int y = 0; y < 50; ++y) {
      for (int x = 0; x < 50; ++x) Add(c.coords, x, y, 0);
    }
    Add(c.coords, 10, 10, 0);  // duplicates of earlier points, higher ids
    Add(c.coords, 0, 0, 0);
    cases.push_back(c);
  }
  {
    // A volume, two far clusters and lone points: cells of the wrong size, shells, and
    // points no nearby cell can settle.
    Case c{"volume, clusters and outliers", {}, true};
    for (int i = 0; i < 2000; ++i) Add(c.coords, unit(rng), unit(rng), unit(rng));
    for (int i = 0; i < 500; ++i) Add(c.coords, 50 + unit(rng) * 0.1, 50, 50 + unit(rng) * 0.1);
    Add(c.coords, -30, 20, 5);
    Add(c.coords, 80, -40, 0);
    Add(c.coords, 20, 90, -60);
    cases.push_back(c);
  }
  {
    // Most points on one spot: the cell search would be quadratic, the tree answers.
    Case c{"coincident", {}, false};
    for (int i = 0; i < 3000; ++i) Add(c.coords, 1, 2, 3);
    for (int i = 0; i < 100; ++i) Add(c.coords, unit(rng), unit(rng), unit(rng));
    cases.push_back(c);
  }
  {
    Case c{"non-finite coordinate", {}, false};
    for (int i = 0; i < 1000; ++i) Add(c.coords, unit(rng), unit(rng), 0.1 * unit(rng));
    c.coords[3 * 17 + 1] = std::numeric_limits<double>::quiet_NaN();
    c.coords[3 * 400] = std::numeric_limits<double>::infinity();
    cases.push_back(c);
  }
  {
    Case c{"fewer points than a grid needs", {}, false};
    for (int i = 0; i < 20; ++i) Add(c.coords, unit(rng), unit(rng), unit(rng));
    cases.push_back(c);
  }
  return cases;
}

struct Lists {
  std::vector<int> ids;
  std::vector<double> dists;
  std::vector<int> seen;
};

// The lists FindKNNOfTreePoints hands over, placed by point.
int Collect(const NNQuery& q, int k, const char* todo, Lists& out) {
  const size_t n = static_cast<size_t>(q.GetPointCount());
  out.ids.assign(n * k, -7);
  out.dists.assign(n * k, -7);
  out.seen.assign(n, 0);
  std::mutex mutex;
  return q.FindKNNOfTreePoints(k, todo, [&](const int* points, int count, const int* ids,
                                            const double* dists) {
    std::lock_guard<std::mutex> lock(mutex);
    for (int j = 0; j < count; ++j) {
      const size_t p = static_cast<size_t>(points[j]);
      ++out.seen[p];
      for (int e = 0; e < k; ++e) {
        out.ids[p * k + e] = ids[j * k + e];
        out.dists[p * k + e] = dists[j * k + e];
      }
    }
    return 0;
  });
}

// Every listed point's list equals the tree's at the point's coordinates, entry for entry
// (distances bitwise), whatever the thread count; unlisted points get nothing.
TEST(NNQueryGrid, OwnPointListsEqualTheTreesLists) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    const int n = static_cast<int>(c.coords.size() / 3);
    {
      RIR::detail::KnnGrid grid;
      EXPECT_EQ(grid.Build(c.coords.data(), static_cast<size_t>(n), 9), c.gridSuits);
    }
    NNQuery q;
    ASSERT_EQ(q.Init(c.coords.data(), n, 3), 0);
    for (int k : {1, 9, 16, 40}) {
      SCOPED_TRACE(k);
      std::vector<int> treeIds(static_cast<size_t>(n) * k);
      std::vector<double> treeDists(static_cast<size_t>(n) * k);
      ASSERT_EQ(q.FindKNN(c.coords.data(), n, k, treeIds.data(), treeDists.data()), 0);
      // Every third point listed.
      std::vector<char> todo(static_cast<size_t>(n), 0);
      for (int i = 0; i < n; i += 3) todo[i] = 1;
      for (int threads : {1, 3}) {
        RIR::SetThreadCount(threads);
        for (const char* mask : {static_cast<const char*>(nullptr), static_cast<const char*>(todo.data())}) {
          Lists got;
          ASSERT_EQ(Collect(q, k, mask, got), 0);
          for (int p = 0; p < n; ++p) {
            const bool listed = mask == nullptr || mask[p];
            ASSERT_EQ(got.seen[p], listed ? 1 : 0) << "point " << p;
            if (!listed) continue;
            for (int e = 0; e < k; ++e) {
              const size_t at = static_cast<size_t>(p) * k + e;
              ASSERT_EQ(got.ids[at], treeIds[at]) << "point " << p << " entry " << e;
              ASSERT_EQ(std::memcmp(&got.dists[at], &treeDists[at], sizeof(double)), 0)
                  << "point " << p << " entry " << e;
            }
          }
        }
      }
      RIR::SetThreadCount(0);
    }
  }
}

TEST(NNQueryGrid, PaddingSinkFailureAndInvalidInput) {
  std::vector<double> coords;
  for (int i = 0; i < 100; ++i) Add(coords, i % 10, i / 10, 0);
  NNQuery q;
  Lists got;
  EXPECT_EQ(Collect(q, 3, nullptr, got), -5);
  ASSERT_EQ(q.Init(coords.data(), 100, 3), 0);
  EXPECT_EQ(q.FindKNNOfTreePoints(0, nullptr, [](const int*, int, const int*, const double*) {
    return 0;
  }), -2);
  EXPECT_EQ(q.FindKNNOfTreePoints(3, nullptr, NNQuery::KnnSink()), -2);
  // More neighbours than points: the tree's padding.
  ASSERT_EQ(Collect(q, 103, nullptr, got), 0);
  for (int p = 0; p < 100; ++p) {
    EXPECT_EQ(got.ids[p * 103 + 99] >= 0, true);
    for (int e = 100; e < 103; ++e) {
      EXPECT_EQ(got.ids[p * 103 + e], -1);
      EXPECT_EQ(got.dists[p * 103 + e], -1.0);
    }
  }
  // A sink's failure ends the search with its result.
  for (int threads : {1, 3}) {
    RIR::SetThreadCount(threads);
    EXPECT_EQ(q.FindKNNOfTreePoints(4, nullptr, [](const int*, int, const int*, const double*) {
      return -9;
    }), -9);
  }
  RIR::SetThreadCount(0);
}

// The cache takes the cell search for points still where its tree has them and searches
// moved points (a cache reused after its cloud changed) at their new place, against the
// old tree.
TEST(NNQueryGrid, CacheListsOfMovedAndUnmovedPoints) {
  RIR::PointCloud cloud;
  for (int y = 0; y < 40; ++y) {
    for (int x = 0; x < 40; ++x) cloud.InsertPoint(RIR::Vector3(x * 0.01, y * 0.01, 0.001 * x));
  }
  const int n = cloud.GetPointCount();
  std::vector<double> before;
  for (int i = 0; i < n; ++i) {
    const RIR::Vector3 p = cloud.GetPointCoord(i);
    Add(before, p.x, p.y, p.z);
  }
  RIR::PointCloudPointList list(&cloud);
  RIR::PointCloudInfo info;
  ASSERT_EQ(info.InitNNQuery(&list, 7), 0);
  for (int i = 3; i < n; i += 50) {
    cloud.SetPointCoord(i, cloud.GetPointCoord(i) + RIR::Vector3(0.013, -0.004, 0.02));
  }
  NNQuery tree;
  ASSERT_EQ(tree.Init(before.data(), n, 3), 0);
  RIR::SetThreadCount(2);
  ASSERT_EQ(info.ComputeNeighbors(7, &list, nullptr), 0);
  RIR::SetThreadCount(0);
  std::vector<int> expectIds(7);
  std::vector<double> expectDists(7);
  for (int i = 0; i < n; ++i) {
    const RIR::Vector3 p = cloud.GetPointCoord(i);
    const double q[3] = {p.x, p.y, p.z};
    ASSERT_EQ(tree.FindKNN(q, 1, 7, expectIds.data(), expectDists.data()), 0);
    const int* ids = nullptr;
    const double* dists = nullptr;
    ASSERT_EQ(info.GetNeighbor(i, 7, &ids, &dists, nullptr), 0);
    EXPECT_EQ(std::vector<int>(ids, ids + 7), expectIds) << "point " << i;
    EXPECT_EQ(std::vector<double>(dists, dists + 7), expectDists) << "point " << i;
  }
}

}  // namespace
