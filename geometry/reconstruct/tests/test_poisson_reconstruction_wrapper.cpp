/*
 * Checks the adapter that streams a point cloud into the Poisson solver, and the wrapper around
 * that solver. RIRPointStream hands out the stored coordinates and normals as floats and rewinds
 * on reset. ReconstructCloseMesh runs the solve and returns a mesh the caller owns.
 * detail::ReconstructCloseMesh takes an injected solver, so that failures can be forced.
 * CloseLoopsOnCube caps border loops that lie on the solve cube, and SolveCloseMeshWithProgress
 * reports local progress unless a step cancel is pending. The progress test shares the global API
 * progress value with a polling thread, so ResetApiProgress must come before the solve.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

#include "geometry/foundation/ApiProgress.h"
#include "geometry/foundation/MeshTopology.h"
#include "geometry/foundation/StepCancel.h"
#include "geometry/testsupport/LogCapture.h"
#include "geometry/reconstruct/PoissonReconstructionWrapper.h"
#include "geometry/reconstruct/detail/PoissonReconstructKit.h"
#include "geometry/reconstruct/tests/reconstruct_fixtures.h"

using RIR::testsupport::LogCapture;

using RIR::PointCloud;
using RIR::TriMesh;
using RIR::Vector3;

// Two full passes show that reset rewinds to the first point. Each value must equal its own
// static_cast to float, so nothing is normalised or reordered.
TEST(RIRPointStream, StreamsInOrderRestartsAndKeepsValuesAsStored) {
  PointCloud cloud(true, false, false);
  // Between the floats 1 and 1 + 2^-23, nearer the upper one: truncation would give 1.
  const double between = 1.0 + 0.75 * std::ldexp(1.0, -23);
  cloud.InsertPoint(Vector3(between, -2, 3), Vector3(0, 0, 5));  // a normal of length 5
  cloud.InsertPoint(Vector3(4, 5, 6), Vector3(1, 0, 0));
  cloud.InsertPoint(Vector3(-7, 8, 0.1), Vector3(0, -1, 0));

  SPR::RIRPointStream<float> stream(&cloud);
  SPR::Point3D<float> p, n;
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(stream.nextPoint(p, n));
      const Vector3 c = cloud.GetPointCoord(i), m = cloud.GetPointNormal(i);
      for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(p[k], static_cast<float>(c[k]));
        EXPECT_EQ(n[k], static_cast<float>(m[k]));
      }
    }
    // Asked twice past the end, the stream keeps answering false instead of wrapping round.
    EXPECT_FALSE(stream.nextPoint(p, n));
    EXPECT_FALSE(stream.nextPoint(p, n));
    stream.reset();
  }
  ASSERT_TRUE(stream.nextPoint(p, n));
  // The value 1 + 2^-23 shows rounding to nearest, and n[2] of 5 shows that the normal keeps its
  // length.
  EXPECT_EQ(p[0], 1.0f + std::ldexp(1.0f, -23));
  EXPECT_EQ(n[2], 5.0f);
}

// Depths 6 and 8 must each give a closed mesh without normals, whose vertices stay within two
// solve cells of the true sphere.
TEST(PoissonReconstructionWrapper, SphereGivesClosedMeshInThePointsFrame) {
  const Vector3 center(40, -25, 310);
  const double radius = 30;
  std::unique_ptr<PointCloud> cloud = fixtures::FibonacciSphere(3000, radius, center);
  for (int depth : {6, 8}) {
    std::unique_ptr<TriMesh> mesh(SPR::PoissonReconstructionWrapper::ReconstructCloseMesh(cloud.get(), depth));
    ASSERT_NE(mesh, nullptr);
    ASSERT_GT(mesh->GetTriangleCount(), 100) << depth;
    EXPECT_FALSE(mesh->HasVertexNormal());
    EXPECT_FALSE(mesh->HasTriangleNormal());
    std::vector<std::vector<int>> holes;
    ASSERT_EQ(RIR::ComputeMeshTopology::FindTriMeshHoles(mesh.get(), nullptr, nullptr, &holes), 0);
    EXPECT_TRUE(holes.empty()) << depth;
    // One cell is the diameter widened by 1.1 and split 2^depth ways. At depth 6 that is 66 / 64 ≈
    // 1.03, so vertices may stray up to about 2.06 from radius 30; at depth 8 the limit is about
    // 0.52.
    const double cell = radius * 2 * 1.1 / (1 << depth);
    double worst = 0;
    for (int v = 0; v < mesh->GetVertexCount(); ++v)
      worst = std::max(worst, std::fabs(mesh->GetVertexCoord(v).Distance(center) - radius));
    EXPECT_LT(worst, 2 * cell) << depth;
  }
}

// Whether the solver throws a standard exception, runs out of memory or returns null, the wrapper
// must not throw and must hand back an empty mesh rather than null. A thrown exception's what()
// text is logged after the prefix.
TEST(PoissonReconstructionWrapper, FailingSolverGivesEmptyMeshAndLine) {
  std::unique_ptr<PointCloud> cloud = fixtures::FibonacciSphere(50, 1, Vector3());
  struct Case {
    const char* name;
    SPR::detail::CloseMeshSolver solver;
    const char* line;
  };
  const Case cases[] = {
      {"throws", [](SPR::PointStream<float>&, int) -> TriMesh* { throw std::runtime_error("solver broke"); },
       "PoissonReconstructionWrapper::ReconstructCloseMesh: exception: solver broke"},
      {"out of memory", [](SPR::PointStream<float>&, int) -> TriMesh* { throw std::bad_alloc(); },
       "PoissonReconstructionWrapper::ReconstructCloseMesh: exception: std::bad_alloc"},
      {"null", [](SPR::PointStream<float>&, int) -> TriMesh* { return nullptr; }, nullptr},
  };
  for (const Case& c : cases) {
    LogCapture log;
    std::unique_ptr<TriMesh> mesh;
    ASSERT_NO_THROW(mesh.reset(SPR::detail::ReconstructCloseMesh(cloud.get(), 6, c.solver))) << c.name;
    ASSERT_NE(mesh, nullptr) << c.name;
    EXPECT_EQ(mesh->GetVertexCount(), 0) << c.name;
    EXPECT_EQ(mesh->GetTriangleCount(), 0) << c.name;
    // The null case only requires the empty mesh, not a log line.
    if (c.line) {
      EXPECT_NE(log.Text().find(c.line), std::string::npos) << c.name << ": " << log.Text();
    }
  }
}

TEST(PoissonReconstructionWrapper, BordersOnTheSolveCubeGetLids) {
  // A cylinder from z = 0 to 4 in a cube from (-2, -2, 0) of edge 4: both end loops lie on
  // cube faces and are closed, wound like the mesh.
  std::unique_ptr<TriMesh> mesh = fixtures::OpenCylinder(1.5, 4, 4, 16);
  // Each closed loop gains one new vertex, so two lids raise the count by exactly two.
  const int V = mesh->GetVertexCount();
  SPR::detail::CloseLoopsOnCube(mesh.get(), Vector3(-2, -2, 0), 4);
  EXPECT_EQ(mesh->GetVertexCount(), V + 2);
  std::vector<std::vector<int>> holes;
  ASSERT_EQ(RIR::ComputeMeshTopology::FindTriMeshHoles(mesh.get(), nullptr, nullptr, &holes), 0);
  EXPECT_TRUE(holes.empty());
  EXPECT_TRUE(RIR::ComputeMeshTopology::IsTriMeshManifold(mesh.get(), nullptr));
  mesh->UpdateNormal();
  // Triangles from index 2 * 4 * 16 on are the lids; the second half shows the open cylinder has
  // exactly that many. The top lid must face +z and the bottom lid -z, both pointing out of the
  // cube.
  for (int t = 2 * 4 * 16; t < mesh->GetTriangleCount(); ++t) {
    int c[3];
    mesh->GetTriangleVertexIds(t, c);
    const double z = mesh->GetVertexCoord(c[0]).z;
    EXPECT_NEAR(mesh->GetTriangleNormal(t).z, z > 2 ? 1.0 : -1.0, 1e-12) << t;
  }

  // Borders off the cube's faces stay as they are.
  std::unique_ptr<TriMesh> inside = fixtures::OpenCylinder(1.5, 4, 4, 16);
  // This cube spans z from -1 to 5, so the loops at z 0 and 4 lie strictly inside it, and neither
  // vertices nor triangles change.
  SPR::detail::CloseLoopsOnCube(inside.get(), Vector3(-3, -3, -1), 6);
  EXPECT_EQ(inside->GetVertexCount(), V);
  EXPECT_EQ(inside->GetTriangleCount(), 2 * 4 * 16);
}

// The progress a poller reads while the library solves: it rises through the solve's stages
// between the points' copy (0.07) and the finished surface (0.85), and the library's chatter
// reaches neither standard output nor is lost: its stage lines are in the geometry log.
TEST(PoissonReconstructionWrapper, ProgressMovesThroughTheSolveQuietly) {
  std::unique_ptr<PointCloud> cloud = fixtures::FibonacciSphere(5000, 30, Vector3(5, 0, 200));
  LogCapture log;
  RIR::ResetApiProgress();
  std::atomic<bool> stop{false};
  std::vector<double> seen;
  // Every 100 µs the poller records each progress value that differs from the last one seen. Only
  // this thread touches seen until join, which happens before seen is read.
  std::thread poll([&] {
    while (!stop) {
      const double p = RIR::GetApiProgress();
      if (seen.empty() || seen.back() != p) seen.push_back(p);
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  });
  // Standard output is captured only around the solve, so any printing by the library ends up in
  // printed.
  testing::internal::CaptureStdout();
  std::unique_ptr<TriMesh> mesh(SPR::PoissonReconstructionWrapper::ReconstructCloseMesh(cloud.get(), 7));
  const std::string printed = testing::internal::GetCapturedStdout();
  stop = true;
  poll.join();
  ASSERT_NE(mesh, nullptr);
  EXPECT_GT(mesh->GetTriangleCount(), 1000);
  EXPECT_EQ(printed, "");
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  // The final value is read directly, since the poller may stop before it sees that value.
  EXPECT_EQ(RIR::GetApiProgress(), 0.85);
  // At least four distinct values strictly between the points' copy and the finished surface show
  // that the stages are reported, not just the two ends.
  const auto inside = std::count_if(seen.begin(), seen.end(), [](double p) { return p > 0.07 && p < 0.85; });
  EXPECT_GE(inside, 4) << "values seen: " << ::testing::PrintToString(seen);
  EXPECT_NE(log.Text().find("Input Points / Samples:"), std::string::npos);
  EXPECT_NE(log.Text().find("Iso-Value:"), std::string::npos);
}

// A solve that a cancel has left to run on unobserved reports nothing: the progress by then
// belongs to the step after it. The surface is still made.
TEST(PoissonReconstructionWrapper, CancelledSolveReportsNothing) {
  std::unique_ptr<PointCloud> cloud = fixtures::FibonacciSphere(2000, 30, Vector3());
  SPR::RIRPointStream<float> stream(cloud.get());
  std::vector<double> reports;
  // The cancel is requested before the solve and cleared right after it, so no later test starts
  // with a cancel pending.
  RIR::RequestStepCancel();
  std::unique_ptr<TriMesh> mesh(SPR::detail::SolveCloseMeshWithProgress(
      stream, 6, [&reports](double local) { reports.push_back(local); }));
  RIR::ClearStepCancel();
  ASSERT_NE(mesh, nullptr);
  EXPECT_GT(mesh->GetTriangleCount(), 100);
  // The callback is never called while the cancel is pending, yet the mesh is still built.
  EXPECT_TRUE(reports.empty()) << ::testing::PrintToString(reports);
}
