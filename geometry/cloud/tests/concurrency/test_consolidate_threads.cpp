// Multi-worker runs of the pooled operations of this folder's grid normals and smoothing,
// for the thread sanitizer: results must match the single-worker run exactly.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "geometry/cloud/ConsolidateGrid.h"
#include "geometry/cloud/ConsolidatePointCloud.h"
#include "geometry/cloud/PointCloudNormal.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/PointCloudInfo.h"
#include "geometry/foundation/Services.h"

using namespace RIR;

namespace {

class ThreadCountGuard {
 public:
  explicit ThreadCountGuard(int n) { SetThreadCount(n); }
  ~ThreadCountGuard() { SetThreadCount(0); }
};

std::unique_ptr<PointCloud> MakeWavyGrid(int w, int h) {
  auto cloud = std::make_unique<PointCloud>(false, false, true);
  cloud->InitGrid(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // Scattered single holes: no cell needs the worker-count dependent fallback.
      if (x % 5 == 2 && y % 4 == 2) continue;
      cloud->SetGridCoord(x, y, Vector3(x, y, std::sin(x * 0.3) * std::cos(y * 0.2)));
    }
  }
  return cloud;
}

std::unique_ptr<PointCloud> MakeNoisySheet(int side) {
  auto cloud = std::make_unique<PointCloud>(true, false, false);
  for (int j = 0; j < side; ++j) {
    for (int i = 0; i < side; ++i) {
      const unsigned h = static_cast<unsigned>(i) * 73856093u ^ static_cast<unsigned>(j) * 19349663u;
      cloud->InsertPoint(Vector3(i, j, ((h % 1000u) / 1000.0 - 0.5) * 0.3), Vector3(0, 0, 1));
    }
  }
  return cloud;
}

}  // namespace

TEST(ConsolidateThreads, GridNormalsWithFourWorkers) {
  auto a = MakeWavyGrid(62, 47);
  auto b = MakeWavyGrid(62, 47);
  {
    ThreadCountGuard guard(1);
    ASSERT_EQ(PointCloudNormal::ComputeGridNormal(a.get()), 0);
  }
  {
    ThreadCountGuard guard(4);
    ASSERT_EQ(PointCloudNormal::ComputeGridNormal(b.get()), 0);
  }
  for (int i = 0; i < a->GetPointCount(); ++i) {
    EXPECT_EQ(a->GetPointNormal(i).x, b->GetPointNormal(i).x) << i;
    EXPECT_EQ(a->GetPointNormal(i).z, b->GetPointNormal(i).z) << i;
  }
}

// The grid smoothers split the rows into bands; every band edge must see its neighbour's
// rows as they were before the iteration.
TEST(ConsolidateThreads, GridSmoothingBandsEqualOneWorker) {
  auto run = [](int workers, bool normals, int w) {
    ThreadCountGuard guard(workers);
    auto g = MakeWavyGrid(62, 47);
    if (normals) {
      EXPECT_EQ(PointCloudNormal::ComputeGridNormal(g.get()), 0);
    }
    const double limit = 0.05;
    EXPECT_EQ(ConsolidateGrid::SmoothGridGeometry(g.get(), w, 3, &limit), 0);
    if (normals) {
      EXPECT_EQ(PointCloudNormal::SmoothGridNormal(g.get(), w, 2), 0);
    }
    return g;
  };
  for (bool normals : {false, true}) {
    for (int w : {1, 2, 5}) {
      auto one = run(1, normals, w);
      for (int workers : {2, 3, 4}) {
        auto many = run(workers, normals, w);
        int differ = 0;
        for (int i = 0; i < one->GetPointCount(); ++i) {
          const Vector3 a = one->GetPointCoord(i), b = many->GetPointCoord(i);
          const Vector3 na = one->GetPointNormal(i), nb = many->GetPointNormal(i);
          differ += !(a.x == b.x && a.y == b.y && a.z == b.z && na.x == nb.x && na.y == nb.y &&
                      na.z == nb.z);
        }
        EXPECT_EQ(differ, 0) << "normals " << normals << " w " << w << " workers " << workers;
      }
    }
  }
}

TEST(ConsolidateThreads, SmoothingPassesWithFourWorkers) {
  auto a = MakeNoisySheet(40);
  auto b = MakeNoisySheet(40);
  {
    ThreadCountGuard guard(1);
    ASSERT_EQ(ConsolidatePointCloud::SmoothGeometry(a.get(), nullptr, 9, 2, nullptr,
                                                    ConsolidatePointCloud::SMOOTH_BILATERAL, nullptr),
              0);
  }
  {
    ThreadCountGuard guard(4);
    PointCloudInfo info;
    ASSERT_EQ(ConsolidatePointCloud::SmoothGeometry(b.get(), &info, 9, 2, nullptr,
                                                    ConsolidatePointCloud::SMOOTH_BILATERAL, nullptr),
              0);
  }
  for (int i = 0; i < a->GetPointCount(); ++i) {
    EXPECT_EQ(a->GetPointCoord(i).z, b->GetPointCoord(i).z) << i;
  }
}
