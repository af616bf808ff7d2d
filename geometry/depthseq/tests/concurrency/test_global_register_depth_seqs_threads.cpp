#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "geometry/depthseq/GlobalRegisterDepthSeqs.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/testsupport/BumpySphere.h"

using namespace RIR;

namespace {

void AddAll(GlobalRegisterDepthSeqs& batch, testobj::FrameSet& set) {
  for (size_t i = 0; i < set.frames.size(); ++i) {
    ASSERT_EQ(batch.AddDepthFrame(set.frames[i].get(), nullptr, &set.init[i], 0), 0);
    set.Release(int(i));
  }
}

// A whole run on frames already added; the transform count, or the failing code.
int FinishRun(GlobalRegisterDepthSeqs& batch) {
  int res = batch.FinishInitialRegistrate();
  if (res == 0) res = batch.GlobalRegistrate();
  std::vector<Matrix4x4> poses;
  if (res == 0) res = batch.GetTransformList(poses);
  return res == 0 ? static_cast<int>(poses.size()) : res;
}

}  // namespace

// The engine's pattern: an abort from another thread while the initial registration blocks,
// then at once a new Init: here one racing the blocked call (it waits for it), and one right
// after the call returned; the object then serves a complete run.
TEST(GlobalRegisterThreads, AbortDuringTheInitialRegistrationThenInitAtOnce) {
  for (int delayMs : {0, 5, 50}) {
    testobj::FrameSet set(8, 2.0, Vector3());
    GlobalRegisterDepthSeqs batch;
    ASSERT_EQ(batch.Init(2, 2, 2.0, 2.0, 1.0, 2, 0.9), 0);
    AddAll(batch, set);
    std::atomic<bool> started{false};
    auto finish = std::async(std::launch::async, [&] {
      started = true;
      return batch.FinishInitialRegistrate();
    });
    while (!started) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    batch.Abort();
    ASSERT_EQ(batch.Init(2, 1, 2.0, 2.0, 1.0, 2, 0.9), 0);
    const int first = finish.get();
    EXPECT_TRUE(first == 0 || first == -9) << first;
    ASSERT_EQ(batch.Init(2, 1, 2.0, 2.0, 1.0, 2, 0.9), 0);
    testobj::FrameSet again(4, 2.0, Vector3());
    AddAll(batch, again);
    EXPECT_EQ(FinishRun(batch), 4);
  }
}

// Clear and the destructor with group tasks still queued and running: they wait and free.
TEST(GlobalRegisterThreads, ClearAndDestroyWhileGroupTasksRun) {
  testobj::FrameSet set(8, 2.0, Vector3());
  {
    GlobalRegisterDepthSeqs batch;
    ASSERT_EQ(batch.Init(2, 1, 2.0, 2.0, 1.0, 1, 0.9), 0);
    AddAll(batch, set);
    batch.Clear();
    EXPECT_EQ(batch.FinishInitialRegistrate(), -3);
  }
  testobj::FrameSet more(8, 2.0, Vector3());
  GlobalRegisterDepthSeqs batch;
  ASSERT_EQ(batch.Init(2, 1, 2.0, 2.0, 1.0, 3, 0.9), 0);
  AddAll(batch, more);
}

// Aborts racing a whole run: every call ends, with a result or -9.
TEST(GlobalRegisterThreads, AbortRacingAWholeRun) {
  testobj::FrameSet set(6, 2.0, Vector3());
  GlobalRegisterDepthSeqs batch;
  ASSERT_EQ(batch.Init(2, 2, 2.0, 2.0, 1.0, 2, 0.9), 0);
  AddAll(batch, set);
  std::thread aborter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    batch.Abort();
  });
  const int res = FinishRun(batch);
  aborter.join();
  EXPECT_TRUE(res == 6 || res == -9) << res;
}
