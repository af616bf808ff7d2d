#pragma once
// Small synthetic clouds for the tests and benchmarks: planes, spheres, scattered boxes, roofs,
// lattices with brute-force neighbour answers, and depth-grid clouds.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/Vector.h"
#include "geometry/testsupport/ThreadCountScope.h"

namespace cloudfix {

// An nx x ny grid of spacing `step` in the plane z = 0, optionally with normals (0, 0, 1).
RIR::PointCloud Plane(int nx, int ny, double step, bool withNormals);

// Evenly spread points on a sphere (a Fibonacci spiral), normals off.
RIR::PointCloud Sphere(const RIR::Vector3& centre, double radius, int count);

// Points spread over the box [0, 10] x [0, 10] x [0, 1] from a fixed seed.
RIR::PointCloud Scattered(int count, int seed);

// A roof: two planes meeting at the ridge x = 0 with their normals tilted by +-30 degrees.
RIR::PointCloud Roof(int half, int ny, double step);

// A cloud that is read only through the virtual interface (the operations read a plain
// RIR::PointCloud's lists directly); results must be the same.
class InterfaceOnlyCloud : public RIR::PointCloud {
 public:
  InterfaceOnlyCloud() {}
  explicit InterfaceOnlyCloud(const RIR::PointCloud& c) : RIR::PointCloud(c) {}
};

// Restores the thread-count setting when a test ends.
using ThreadCountGuard = RIR::testsupport::ThreadCountScope;

inline bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

}  // namespace cloudfix

// Point sets and brute-force answers for the neighbour queries.
namespace nnfix {

// An n x n x n lattice of spacing 1 (many equal distances), plus duplicates of a few points
// appended at the end.
RIR::PointCloud Lattice(int n);

using cloudfix::Scattered;

inline double SqDist(const RIR::Vector3& a, const RIR::Vector3& b) {
  double dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
  return dx * dx + dy * dy + dz * dz;
}

// The k nearest tree points of q, by (distance, id), padded with (-1, -1).
void BruteKnn(const std::vector<RIR::Vector3>& tree, const RIR::Vector3& q, int k,
              std::vector<int>& ids, std::vector<double>& dists);

std::vector<RIR::Vector3> Coords(const RIR::PointCloud& c);

}  // namespace nnfix

// Depth-grid clouds.
namespace gridtest {

using PosFn = std::function<RIR::Vector3(int, int)>;
using ValidFn = std::function<bool(int, int)>;

// A w x h grid cloud; points are added row by row, so ids follow the valid cells in
// row-major order.
std::unique_ptr<RIR::PointCloud> MakeGrid(int w, int h, const PosFn& pos,
                                          const ValidFn& valid = nullptr,
                                          bool withNormal = false);

inline RIR::Vector3 Flat(int x, int y) { return RIR::Vector3(x, y, 0); }

// Sets the worker count for one test and restores the previous one afterwards.
using ThreadCountGuard = RIR::testsupport::ThreadCountScope;

}  // namespace gridtest
