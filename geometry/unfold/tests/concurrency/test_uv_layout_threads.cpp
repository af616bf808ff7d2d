// Chart tasks test their layouts for overlap on several threads at once: the calls share
// only the progress object, and each must give what it gives alone.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

#include "geometry/unfold/UVLayout.h"

using namespace RIR;

TEST(UVLayoutIsTriMesh2DOverlappedThreads, ConcurrentCallsGiveTheirOwnResults) {
  // A fan of triangles around the origin, every third one flipped over its neighbour.
  auto layout = [](int n, int shift, std::vector<Vector2>& points, std::vector<int>& faces) {
    points = {Vector2(0, 0)};
    for (int i = 0; i <= n; ++i) {
      const double a = 0.1 * i + 0.05 * ((i + shift) % 3 == 0 ? -3 : 0);
      points.emplace_back(std::cos(a), std::sin(a));
    }
    for (int i = 0; i < n; ++i) faces.insert(faces.end(), {0, i + 1, i + 2});
  };
  std::vector<Vector2> points[4];
  std::vector<int> faces[4], alone[4], together[4];
  for (int k = 0; k < 4; ++k) {
    layout(40 + 10 * k, k, points[k], faces[k]);
    IsTriMesh2DOverlapped(points[k], faces[k], false, &alone[k], nullptr);
  }
  std::vector<std::thread> threads;
  for (int k = 0; k < 4; ++k) {
    threads.emplace_back([&, k] {
      for (int r = 0; r < 20; ++r) IsTriMesh2DOverlapped(points[k], faces[k], k % 2 == 0, &together[k], nullptr);
    });
  }
  for (std::thread& t : threads) t.join();
  for (int k = 0; k < 4; ++k) {
    EXPECT_FALSE(alone[k].empty());
    EXPECT_EQ(together[k], alone[k]) << k;
  }
}
