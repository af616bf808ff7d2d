#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "geometry/depthseq/GlobalFuseDepthSeqs.h"
#include "geometry/foundation/Services.h"
#include "geometry/testsupport/BumpySphere.h"

using namespace RIR;

namespace {

void AddAll(GlobalFuseDepthSeqs& fuse, testobj::FrameSet& set, int count) {
  for (int i = 0; i < count; ++i) {
    ASSERT_EQ(fuse.AddDepthFrame(set.frames[i].get(), nullptr, &set.init[i], 0), 0);
    set.Release(i);
  }
}

}  // namespace

// The engine's pattern: the initial registration on a thread of its own while the main flow
// polls the count.
TEST(GlobalFuseThreads, PollingWhileGroupTasksRun) {
  testobj::FrameSet set(6, 2.0, Vector3());
  GlobalFuseDepthSeqs fuse;
  ASSERT_EQ(fuse.Init(2, 1, 2.0, 2.0, 1.0, GlobalFuseDepthSeqs::MERGE_TYPE_POINT, 2, false, 0.9),
            0);
  AddAll(fuse, set, 6);
  std::atomic<int> result{1};
  std::thread finisher([&] { result = fuse.FinishInitialRegistrate(); });
  int last = 0;
  while (result == 1) {
    const int count = fuse.GetRegistrateCount();
    EXPECT_GE(count, last);
    last = count;
    std::this_thread::yield();
  }
  finisher.join();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(fuse.GetRegistrateCount(), 6);
}

// Abort from a third thread while group tasks register: the call ends, and every later
// operation reports the abort.
TEST(GlobalFuseThreads, AbortDuringTheInitialRegistration) {
  testobj::FrameSet set(6, 2.0, Vector3());
  GlobalFuseDepthSeqs fuse;
  ASSERT_EQ(fuse.Init(2, 1, 2.0, 2.0, 1.0, GlobalFuseDepthSeqs::MERGE_TYPE_SDF, 2, false, 0.9),
            0);
  AddAll(fuse, set, 6);
  std::thread aborter([&] { fuse.Abort(); });
  const int res = fuse.FinishInitialRegistrate();
  aborter.join();
  EXPECT_TRUE(res == 0 || res == -9) << res;
  EXPECT_EQ(fuse.GetRegistrateCount(), 0);
  EXPECT_EQ(fuse.GlobalRegistrate(), -9);
}

// Second-level tasks fill neighbouring output slots at the same time.
TEST(GlobalFuseThreads, SecondLevelTasksInParallel) {
  testobj::FrameSet set(6, 2.0, Vector3());
  GlobalFuseDepthSeqs fuse;
  ASSERT_EQ(fuse.Init(1, 2, 2.0, 2.0, 1.0, GlobalFuseDepthSeqs::MERGE_TYPE_POINT, 3, false, 0.9),
            0);
  AddAll(fuse, set, 6);
  ASSERT_EQ(fuse.FinishInitialRegistrate(), 0);
  ASSERT_EQ(fuse.RegistrateGroupCloudList(), 0);
  std::vector<IPointCloud*> groups;
  ASSERT_EQ(fuse.GetGroupCloudList(groups, false), 0);
  EXPECT_EQ(groups.size(), 3u);
}
