#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include "geometry/foundation/Services.h"
#include "geometry/texture/OptimiseTexture.h"
#include "geometry/texture/tests/ProjectionTestScene.h"

using namespace RIR;

namespace {

using Pairs = std::vector<std::pair<int, ImageColorId>>;

std::vector<std::tuple<int, int, int, int>> Sorted(const Pairs& pairs) {
  std::vector<std::tuple<int, int, int, int>> out;
  for (const auto& [v, id] : pairs)
    out.emplace_back(v, id.GetImageIndex(), id.GetLocalX(), id.GetLocalY());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

// The workers deal the vertices out in turn and append whole blocks: the same set of pairs
// as one thread, whatever the order of the blocks; the hole pass too.
TEST(ProjectImageColorIdThreads, SameSetOfPairsAsOneThread) {
  TextureTest::PlaneFrame frame(30, 1.0, false, 5.0);
  auto mesh = TextureTest::MakePlaneMesh(40, 1.3, 0.17, 100.0);
  std::vector<std::tuple<int, int, int, int>> reference[2];
  for (int threads : {1, 4}) {
    SetThreadCount(threads);
    for (int holes : {0, 1}) {
      Pairs pairs;
      ASSERT_EQ(OptimiseTexture::ProjectImageColorIdToMesh(frame.cloud.get(), nullptr, frame.ids,
                                                           2.0, mesh.get(), holes, pairs),
                0);
      auto sorted = Sorted(pairs);
      if (threads == 1) {
        reference[holes] = sorted;
      } else {
        EXPECT_EQ(sorted, reference[holes]) << "hole pass " << holes;
      }
    }
  }
  EXPECT_GT(reference[0].size(), 1000u);
  EXPECT_GT(reference[1].size(), reference[0].size());
  SetThreadCount(0);
}
