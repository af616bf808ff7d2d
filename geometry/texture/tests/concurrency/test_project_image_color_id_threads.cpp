/*
 * Checks that ProjectImageColorIdToMesh returns the same set of (vertex, colour id) pairs with one
 * thread or four, with and without its hole pass, and that an exception thrown inside the
 * projection makes the call return -3. SetThreadCount is global state, so each test sets it per
 * run and puts it back to 0 at the end.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <tuple>

#include "geometry/foundation/Services.h"
#include "geometry/texture/OptimiseTexture.h"
#include "geometry/texture/tests/ProjectionTestScene.h"

using namespace RIR;

namespace {

using Pairs = std::vector<std::pair<int, ImageColorId>>;

// Flattens each pair to (vertex, image, x, y) and sorts, so two runs compare equal whenever they
// hold the same pairs, whatever order their blocks were appended in.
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
  // The one-thread run comes first, so reference is filled before the four-thread run compares
  // against it.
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

namespace {

// A mesh whose normal lookup throws at one vertex: a worker meeting an exception.
class ThrowingMesh : public ITriMesh {
 public:
  // Keeps a reference to m, which must outlive this mesh. Reads are forwarded to m, and every
  // setter or insert does nothing.
  ThrowingMesh(const TriMesh& m, int badVertex) : mMesh(m), mBad(badVertex) {}
  int GetVertexCount() const override { return mMesh.GetVertexCount(); }
  int GetTriangleCount() const override { return mMesh.GetTriangleCount(); }
  Vector3 GetVertexCoord(int v) const override { return mMesh.GetVertexCoord(v); }
  void SetVertexCoord(int, const Vector3&) override {}
  Vector3 GetVertexNormal(int v) const override {
    if (v == mBad) throw std::out_of_range("vertex normal");
    return mMesh.GetVertexNormal(v);
  }
  void SetVertexNormal(int, const Vector3&) override {}
  bool HasVertexNormal() const override { return true; }
  void GetTriangleVertexIds(int t, int* ids) const override { mMesh.GetTriangleVertexIds(t, ids); }
  void SetTriangleVertexIds(int, int, int, int) override {}
  Vector3 GetTriangleNormal(int t) const override { return mMesh.GetTriangleNormal(t); }
  void SetTriangleNormal(int, const Vector3&) override {}
  bool HasTriangleNormal() const override { return mMesh.HasTriangleNormal(); }
  int InsertTriangle(int, int, int) override { return -1; }
  int InsertVertex(const Vector3&) override { return -1; }
  void SwapVertex(int, int) override {}
  void PopbackVertices(int) override {}
  void SwapTriangles(int, int) override {}
  void PopbackTriangles(int) override {}
  void UpdateNormal() override {}
  void Clear() override {}

 private:
  const TriMesh& mMesh;
  int mBad;
};

}  // namespace

// A worker that fails makes the call fail, with one thread or several.
TEST(ProjectImageColorIdThreads, FailingWorkerFailsTheCall) {
  TextureTest::PlaneFrame frame(20, 1.0);
  auto mesh = TextureTest::MakePlaneMesh(10, 1.5, 0.1, 100.0);
  // Vertex 37 exists in the 10 x 10 mesh of 100 vertices, so its normal lookup is reached and
  // throws.
  ThrowingMesh throwing(*mesh, 37);
  for (int threads : {1, 4}) {
    SetThreadCount(threads);
    Pairs pairs;
    // The exception must come back as the code -3, not escape the call, whether it is thrown on
    // the calling thread or on a worker.
    EXPECT_EQ(OptimiseTexture::ProjectImageColorIdToMesh(frame.cloud.get(), nullptr, frame.ids,
                                                         2.0, &throwing, false, pairs),
              -3)
        << threads << " threads";
  }
  SetThreadCount(0);
}
