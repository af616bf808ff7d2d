#pragma once

// Meshes and layout checks for the atlas tests.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "geometry/foundation/TriMesh.h"
#include "geometry/foundation/Vector.h"
#include "geometry/unfold/UVLayout.h"
#include "cut_fixtures.h"
#include "unfold_fixtures.h"

namespace atlas_test {

// A scan-like surface: a bumpy open patch and, beside it, a closed lumpy sphere.
inline void MakeBumpyScene(RIR::TriMesh& mesh) {
  unfold_test::MakeGrid(mesh, 24, 3.0, [](double x, double y) {
    return 0.35 * std::sin(2.1 * x) * std::cos(1.7 * y) + 0.1 * std::sin(5.0 * x * y);
  });
  cut_test::MakeSphere(mesh, 16, 24, 0.25, RIR::Vector3(6, 1, 0));
}

// What every atlas must hold: 3 pair ids per face, each naming a pair; u in [0, 1), v in
// [0, 1]; no face turned over; no two faces overlapping.
inline void ExpectSoundAtlas(const RIR::ITriMesh& mesh, const std::vector<double>& texCoords,
                             const std::vector<int>& ids) {
  const int faceCount = mesh.GetTriangleCount();
  ASSERT_EQ(ids.size(), 3u * faceCount);
  ASSERT_EQ(texCoords.size() % 2, 0u);
  const int pairCount = static_cast<int>(texCoords.size() / 2);
  for (int id : ids) ASSERT_TRUE(id >= 0 && id < pairCount) << id;
  std::vector<RIR::Vector2> points(pairCount);
  for (int k = 0; k < pairCount; ++k) {
    points[k] = RIR::Vector2(texCoords[2 * k], texCoords[2 * k + 1]);
    EXPECT_GE(points[k].x, 0.0);
    EXPECT_LT(points[k].x, 1.0);
    EXPECT_GE(points[k].y, 0.0);
    EXPECT_LE(points[k].y, 1.0);
  }
  int flipped = 0;
  for (int f = 0; f < faceCount; ++f)
    if (unfold_test::SignedArea(texCoords, ids[3 * f], ids[3 * f + 1], ids[3 * f + 2]) < -1e-12)
      ++flipped;
  EXPECT_EQ(flipped, 0);
  std::vector<int> overlapping;
  EXPECT_FALSE(RIR::IsTriMesh2DOverlapped(points, ids, false, &overlapping, nullptr))
      << overlapping.size() << " faces overlap";
}

}  // namespace atlas_test
