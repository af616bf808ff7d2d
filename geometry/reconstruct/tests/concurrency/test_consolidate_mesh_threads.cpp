// The denoising's parallel phases under several workers, for the thread sanitizer: the
// result must equal the single-worker run bit for bit.
#include <gtest/gtest.h>

#include <vector>

#include "geometry/foundation/Services.h"
#include "geometry/foundation/TriMesh.h"
#include "geometry/reconstruct/ConsolidateMesh.h"
#include "geometry/reconstruct/tests/mesh_fixtures.h"

using namespace RIR;

namespace {

class ThreadCountGuard {
 public:
  explicit ThreadCountGuard(int n) { SetThreadCount(n); }
  ~ThreadCountGuard() { SetThreadCount(0); }
};

std::vector<double> Smoothed(int threads) {
  ThreadCountGuard guard(threads);
  // Enough triangles for many parts per phase.
  auto mesh = mesh_fixtures::MakeIcosphere(5);
  mesh_fixtures::AddNormalNoise(*mesh, 0.01, 9);
  EXPECT_EQ(ConsolidateMesh::SmoothGeometry(mesh.get(), 3, 0.5), 0);
  std::vector<double> out;
  for (int v = 0; v < mesh->GetVertexCount(); ++v) {
    Vector3 p = mesh->GetVertexCoord(v);
    out.insert(out.end(), {p.x, p.y, p.z});
  }
  for (int t = 0; t < mesh->GetTriangleCount(); ++t) {
    Vector3 n = mesh->GetTriangleNormal(t);
    out.insert(out.end(), {n.x, n.y, n.z});
  }
  return out;
}

}  // namespace

TEST(ConsolidateMeshSmoothGeometryThreads, SameBitsForOneAndFourThreads) {
  const std::vector<double> one = Smoothed(1);
  const std::vector<double> four = Smoothed(4);
  ASSERT_EQ(one.size(), four.size());
  for (size_t i = 0; i < one.size(); ++i) ASSERT_EQ(one[i], four[i]) << i;
}
