#pragma once
// GoogleTest comparisons of geometry values; for test files only (the library does not link
// GoogleTest).

#include <gtest/gtest.h>

#include "geometry/foundation/Vector.h"

namespace RIR {
namespace testsupport {

inline void ExpectVecNear(const Vector3& a, const Vector3& b, double tol) {
  EXPECT_NEAR(a.x, b.x, tol);
  EXPECT_NEAR(a.y, b.y, tol);
  EXPECT_NEAR(a.z, b.z, tol);
}

}  // namespace testsupport
}  // namespace RIR
