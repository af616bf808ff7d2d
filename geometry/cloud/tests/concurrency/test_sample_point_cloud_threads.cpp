/*
 * Checks that farthest-point sampling, normal estimation and smoothing, radius updates and LFSH
 * descriptors give identical results for one and for several workers. Each test holds a
 * cloudfix::ThreadCountGuard while it sets the count with SetThreadCount. Two wrappers throw when
 * read from a thread other than their creator's, and the failure tests expect such runs to return
 * -3 and, for the radius update, to leave the normals untouched.
 */
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <thread>

#include "geometry/cloud/GeometryField.h"
#include "geometry/cloud/PointCloudNormal.h"
#include "geometry/cloud/SamplePointCloud.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/PointList.h"
#include "geometry/foundation/Services.h"
#include "geometry/testsupport/CloudScenes.h"

using namespace RIR;

// Results must not depend on the number of workers: the parallel paths split the same work
// the same way and merge it in a fixed order.

TEST(SampleThreads, FarthestPointSplitIsIndependentOfThreadCount) {
  cloudfix::ThreadCountGuard guard;
  PointCloud c = cloudfix::Scattered(8000, 21);
  PointCloudPointList list(&c);
  std::vector<int> one, four;
  SetThreadCount(1);
  ASSERT_EQ(0, SamplePointCloud::UniformSample(&list, 3500, one, 0, SAMPLE_QUALITY_NORMAL));
  SetThreadCount(4);
  ASSERT_EQ(0, SamplePointCloud::UniformSample(&list, 3500, four, 0, SAMPLE_QUALITY_NORMAL));
  EXPECT_EQ(one, four);
  // The 3500 indices must also be distinct.
  EXPECT_EQ(3500u, std::set<int>(four.begin(), four.end()).size());
}

TEST(SampleThreads, NormalsSmoothingAndRadiusUpdateAreIndependentOfThreadCount) {
  cloudfix::ThreadCountGuard guard;
  auto run = [](int threads, PointCloud& c) {
    SetThreadCount(threads);
    ASSERT_EQ(0, PointCloudNormal::Compute(&c, nullptr, true, 16, nullptr));
    ASSERT_EQ(0, PointCloudNormal::Compute(&c, nullptr, false, 9, nullptr));
    ASSERT_EQ(0, PointCloudNormal::Smooth(&c, nullptr, 0.5, 2, 9, nullptr));
    ASSERT_EQ(0, PointCloudNormal::UpdateByRadius(&c, 0.4));
  };
  PointCloud a = cloudfix::Sphere(Vector3(0, 0, 3), 1.0, 3000);
  PointCloud b = cloudfix::Sphere(Vector3(0, 0, 3), 1.0, 3000);
  run(1, a);
  run(4, b);
  // The counts must match before the normals are compared index by index, with exact equality.
  ASSERT_EQ(a.GetPointCount(), b.GetPointCount());
  for (int i = 0; i < a.GetPointCount(); ++i) {
    Vector3 na = a.GetPointNormal(i), nb = b.GetPointNormal(i);
    ASSERT_TRUE(na.x == nb.x && na.y == nb.y && na.z == nb.z) << i;
  }
}

TEST(SampleThreads, DescriptorsAreIndependentOfThreadCount) {
  cloudfix::ThreadCountGuard guard;
  PointCloud c = cloudfix::Roof(15, 15, 0.5);
  PointCloudPointList list(&c);
  std::vector<double> one, four;
  SetThreadCount(1);
  ASSERT_EQ(0, GeometryField::CalculateLFSH(&list, 1.2, false, one, nullptr));
  SetThreadCount(4);
  ASSERT_EQ(0, GeometryField::CalculateLFSH(&list, 1.2, false, four, nullptr));
  EXPECT_EQ(one, four);
  // Each point gets 22 values, so the output length is the point count times 22.
  EXPECT_EQ(static_cast<size_t>(c.GetPointCount()) * 22, four.size());
}

namespace {

// A cloud that refuses to be read from any thread but the one that made it, so that every
// pool task working on it fails.
class CallerThreadOnlyCloud : public PointCloud {
 public:
  // The creating thread is recorded once; only GetPointCount is guarded, and every other read
  // passes through.
  CallerThreadOnlyCloud() : mOwner(std::this_thread::get_id()) {}
  int GetPointCount() const override {
    if (std::this_thread::get_id() != mOwner) throw std::out_of_range("read off the caller's thread");
    return PointCloud::GetPointCount();
  }

 private:
  std::thread::id mOwner;
};

}  // namespace

// With both one and three workers, the update must return -3 and leave every normal as it was
// inserted. The expected value goes through ToVector3f and back to match what the cloud returns.
TEST(SampleThreads, RadiusUpdateWithAFailedTaskReportsItAndWritesNothing) {
  cloudfix::ThreadCountGuard guard;
  for (int threads : {1, 3}) {
    SetThreadCount(threads);
    // A fresh cloud is made on this thread in each pass, so the test's own reads pass the owner
    // check.
    CallerThreadOnlyCloud c;
    c.SetHasNormal(true);
    for (int y = 0; y < 6; ++y) {
      for (int x = 0; x < 6; ++x) c.InsertPoint(Vector3(x, y, 0), Vector3(0.3, 0, 1));
    }
    EXPECT_EQ(-3, PointCloudNormal::UpdateByRadius(&c, 1.5)) << threads;
    for (int i = 0; i < 36; ++i) {
      ASSERT_EQ(ToVector3f(Vector3(0.3, 0, 1)).ToVector3(), c.GetPointNormal(i)) << i;
    }
  }
}

namespace {

class CallerThreadOnlyList : public IPointList {
 public:
  // Only GetPointCoord is guarded; the count, normals, colours and flags are forwarded unchecked.
  explicit CallerThreadOnlyList(const IPointCloud* c) : mList(c), mOwner(std::this_thread::get_id()) {}
  int GetPointCount() const override { return mList.GetPointCount(); }
  Vector3 GetPointCoord(int i) const override {
    if (std::this_thread::get_id() != mOwner) throw std::out_of_range("read off the caller's thread");
    return mList.GetPointCoord(i);
  }
  Vector3 GetPointNormal(int i) const override { return mList.GetPointNormal(i); }
  Vector3 GetPointColor(int i) const override { return mList.GetPointColor(i); }
  bool HasNormal() const override { return mList.HasNormal(); }
  bool HasColor() const override { return mList.HasColor(); }

 private:
  PointCloudPointList mList;
  std::thread::id mOwner;
};

}  // namespace

TEST(SampleThreads, FarthestPointSplitWithAFailedTaskFails) {
  cloudfix::ThreadCountGuard guard;
  SetThreadCount(4);
  PointCloud c = cloudfix::Scattered(8000, 21);
  CallerThreadOnlyList list(&c);
  std::vector<int> out;
  // With four workers, a task reading coordinates off the creating thread throws, and the call
  // returns -3.
  EXPECT_EQ(-3, SamplePointCloud::UniformSample(&list, 3500, out, 0, SAMPLE_QUALITY_NORMAL));
  // On one thread nothing runs elsewhere and the same call succeeds.
  SetThreadCount(1);
  EXPECT_EQ(0, SamplePointCloud::UniformSample(&list, 3500, out, 0, SAMPLE_QUALITY_NORMAL));
}
