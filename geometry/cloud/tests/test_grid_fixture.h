#pragma once

#include <functional>
#include <memory>

#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/Services.h"

namespace gridtest {

using PosFn = std::function<RIR::Vector3(int, int)>;
using ValidFn = std::function<bool(int, int)>;

// A w x h grid cloud; points are added row by row, so ids follow the valid cells in
// row-major order.
inline std::unique_ptr<RIR::PointCloud> MakeGrid(int w, int h, const PosFn& pos,
                                                 const ValidFn& valid = nullptr,
                                                 bool withNormal = false) {
  auto cloud = std::make_unique<RIR::PointCloud>(withNormal, false, true);
  cloud->InitGrid(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      if (valid && !valid(x, y)) continue;
      cloud->SetGridCoord(x, y, pos(x, y));
    }
  }
  return cloud;
}

inline RIR::Vector3 Flat(int x, int y) { return RIR::Vector3(x, y, 0); }

// Sets the worker count for one test and restores the hardware default afterwards.
class ThreadCountGuard {
 public:
  explicit ThreadCountGuard(int n) { RIR::SetThreadCount(n); }
  ~ThreadCountGuard() { RIR::SetThreadCount(0); }
};

inline void ExpectVecNear(const RIR::Vector3& a, const RIR::Vector3& b, double tol) {
  EXPECT_NEAR(a.x, b.x, tol);
  EXPECT_NEAR(a.y, b.y, tol);
  EXPECT_NEAR(a.z, b.z, tol);
}

}  // namespace gridtest
