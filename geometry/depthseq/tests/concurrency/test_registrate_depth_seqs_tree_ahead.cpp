// The helper that builds a frame's kd-tree while the frame registers: the cache it hands over
// must be the one ICP would have built, and no build may outlive the cloud it reads.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "geometry/depthseq/detail/RegistrateDepthSeqsImpl.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/PointList.h"

namespace {

using RIR::PointCloud;
using RIR::PointCloudInfo;
using RIR::TreeAhead;
using RIR::Vector3;

// A wavy sheet of count points.
std::unique_ptr<PointCloud> Sheet(int count, double phase) {
  std::vector<Vector3> coords, normals;
  for (int i = 0; i < count; ++i) {
    double x = i % 97, y = i / 97;
    coords.push_back(Vector3(x, y, 3 * std::sin(0.2 * x + phase) * std::cos(0.15 * y)));
    normals.push_back(Vector3(0, 0, 1));
  }
  std::unique_ptr<PointCloud> cloud(new PointCloud(true, false, false));
  cloud->Init(coords, &normals, nullptr, nullptr, nullptr, 0, 0);
  return cloud;
}

// The nearest neighbours of a few probes, as ICP asks for them.
void ExpectSameSearches(PointCloudInfo& built, const PointCloud& cloud) {
  PointCloudInfo fresh;
  RIR::PointCloudPointList list(&cloud);
  ASSERT_EQ(fresh.InitNNQuery(&list, 3), 0);
  ASSERT_NE(built.GetNNQuery(), nullptr);
  EXPECT_TRUE(built.GetNNQuery()->HasTree());
  EXPECT_EQ(built.GetNeighborCount(), 3);
  EXPECT_EQ(built.GetPointCount(), cloud.GetPointCount());
  std::vector<double> probes;
  for (int i = 0; i < 200; ++i) {
    probes.push_back(0.37 * i);
    probes.push_back(0.11 * i);
    probes.push_back(std::cos(0.3 * i));
  }
  std::vector<int> ids1(200), ids2(200);
  std::vector<double> d1(200), d2(200);
  ASSERT_EQ(built.GetNNQuery()->FindKNN(probes.data(), 200, 1, ids1.data(), d1.data()), 0);
  ASSERT_EQ(fresh.GetNNQuery()->FindKNN(probes.data(), 200, 1, ids2.data(), d2.data()), 0);
  EXPECT_EQ(ids1, ids2);
  EXPECT_EQ(d1, d2);
}

TEST(DepthSeqTreeAhead, HandsOverTheTreeIcpWouldBuild) {
  std::unique_ptr<PointCloud> a = Sheet(5000, 0), b = Sheet(3000, 1);
  TreeAhead ahead;
  // Nothing started: nothing to hand over.
  EXPECT_EQ(ahead.Take(), nullptr);

  ASSERT_TRUE(ahead.Start(a.get()));
  std::unique_ptr<PointCloudInfo> built = ahead.Take();
  ASSERT_NE(built, nullptr);
  ExpectSameSearches(*built, *a);
  // Taken once only.
  EXPECT_EQ(ahead.Take(), nullptr);

  // A build nobody took is dropped by the next one; the same thread serves both.
  ASSERT_TRUE(ahead.Start(a.get()));
  ASSERT_TRUE(ahead.Start(b.get()));
  built = ahead.Take();
  ASSERT_NE(built, nullptr);
  ExpectSameSearches(*built, *b);

  // A cloud whose tree cannot be made leaves nothing: ICP then tries itself.
  std::unique_ptr<PointCloud> empty(new PointCloud(true, false, false));
  ASSERT_TRUE(ahead.Start(empty.get()));
  EXPECT_EQ(ahead.Take(), nullptr);
}

TEST(DepthSeqTreeAhead, DestructionWaitsForARunningBuild) {
  for (int run = 0; run < 3; ++run) {
    std::unique_ptr<PointCloud> cloud = Sheet(20000, run);
    {
      TreeAhead ahead;
      ASSERT_TRUE(ahead.Start(cloud.get()));
    }
    // The build has ended with its owner: the cloud may go now.
    cloud.reset();
  }
}

}  // namespace
