#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "geometry/foundation/Services.h"
#include "geometry/foundation/ThreadPool.h"
#include "geometry/testsupport/LogCapture.h"

using RIR::testsupport::LogCapture;

using namespace RIR;

namespace {

// Strided share of items, as the multi-threaded operations split their work.
class StrideTask : public TaskBase {
 public:
  StrideTask(int start, int stride, std::vector<int>* hits, std::mutex* mutex,
             std::vector<std::thread::id>* owners)
      : TaskBase(TASK_WORK), mStart(start), mStride(stride), mHits(hits), mMutex(mutex),
        mOwners(owners) {}
  int Run() override {
    for (size_t i = mStart; i < mHits->size(); i += mStride) {
      (*mHits)[i] += 1;
      (*mOwners)[i] = std::this_thread::get_id();
    }
    if (mMutex) {
      ScopedLock lock(*mMutex);
    }
    return 0;
  }

 private:
  size_t mStart;
  size_t mStride;
  std::vector<int>* mHits;
  std::mutex* mMutex;
  std::vector<std::thread::id>* mOwners;
};

class CountingTask : public TaskBase {
 public:
  CountingTask(std::atomic<int>* runs, std::atomic<int>* deletes, bool throwInRun = false)
      : mRuns(runs), mDeletes(deletes), mThrow(throwInRun) {}
  ~CountingTask() override { ++*mDeletes; }
  int Run() override {
    if (mThrow) throw std::out_of_range("bad index");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ++*mRuns;
    return 0;
  }

 private:
  std::atomic<int>* mRuns;
  std::atomic<int>* mDeletes;
  bool mThrow;
};

}  // namespace

TEST(ThreadPool, EveryItemCoveredOnceWithOneAndFourWorkers) {
  for (int n : {1, 4}) {
    std::vector<int> hits(1003, 0);
    std::vector<std::thread::id> owners(hits.size());
    std::mutex mutex;
    {
      ThreadPool pool;
      int m = pool.Init(n);
      ASSERT_EQ(m, n);
      for (int i = 0; i < m; ++i) {
        ASSERT_EQ(pool.InsertTask(new StrideTask(i, m, &hits, &mutex, &owners)), 0);
      }
      pool.WaitUntilAllDone();
    }
    for (int h : hits) EXPECT_EQ(h, 1);
    for (size_t i = 0; i < owners.size(); ++i) EXPECT_NE(owners[i], std::this_thread::get_id());
  }
}

TEST(ThreadPool, InitAndInsertEdgeCases) {
  LogCapture log;
  ThreadPool pool;
  EXPECT_EQ(pool.Init(0), 0);
  EXPECT_EQ(pool.Init(-1), 0);
  EXPECT_EQ(pool.InsertTask(nullptr), -2);
  EXPECT_EQ(log.Text(), "Error: ThreadPool::InsertTask NULL input.\n");
  pool.WaitUntilAllDone();  // nothing pending: returns at once

  // No worker: a task would never run, so it is refused and the destructor cannot hang.
  std::atomic<int> runs{0}, deletes{0};
  CountingTask* task = new CountingTask(&runs, &deletes);
  EXPECT_EQ(pool.InsertTask(task), -3);
  delete task;

  ThreadPool three;
  EXPECT_EQ(three.Init(3), 3);
}

TEST(ThreadPool, DestructorRunsQueuedWork) {
  std::atomic<int> runs{0}, deletes{0};
  {
    ThreadPool pool;
    ASSERT_EQ(pool.Init(2), 2);
    for (int i = 0; i < 20; ++i) ASSERT_EQ(pool.InsertTask(new CountingTask(&runs, &deletes)), 0);
  }
  EXPECT_EQ(runs.load(), 20);
  EXPECT_EQ(deletes.load(), 20);
}

TEST(ThreadPool, ThrowingTaskDoesNotHangTheWait) {
  std::atomic<int> runs{0}, deletes{0};
  {
    ThreadPool pool;
    ASSERT_EQ(pool.Init(2), 2);
    for (int i = 0; i < 6; ++i) {
      ASSERT_EQ(pool.InsertTask(new CountingTask(&runs, &deletes, i % 2 == 0)), 0);
    }
    pool.WaitUntilAllDone();
    EXPECT_EQ(runs.load(), 3);
    // The workers survive and keep serving.
    for (int i = 0; i < 4; ++i) ASSERT_EQ(pool.InsertTask(new CountingTask(&runs, &deletes)), 0);
    pool.WaitUntilAllDone();
  }
  EXPECT_EQ(runs.load(), 7);
  EXPECT_EQ(deletes.load(), 10);
}

// Records the thread it ran on, after a short sleep (so that the caller and a worker overlap).
class WhereTask : public TaskBase {
 public:
  WhereTask(std::vector<std::thread::id>* where, int slot, std::atomic<int>* deletes, bool fail)
      : mWhere(where), mSlot(slot), mDeletes(deletes), mFail(fail) {}
  ~WhereTask() override { ++*mDeletes; }
  int Run() override {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    (*mWhere)[static_cast<size_t>(mSlot)] = std::this_thread::get_id();
    if (mFail) throw std::out_of_range("bad index");
    return 0;
  }

 private:
  std::vector<std::thread::id>* mWhere;
  int mSlot;
  std::atomic<int>* mDeletes;
  bool mFail;
};

TEST(ThreadPool, CallerRunsQueuedTasksAlongTheWorkers) {
  const std::thread::id caller = std::this_thread::get_id();
  std::atomic<int> deletes{0};
  std::vector<std::thread::id> where(24);
  ThreadPool pool;
  ASSERT_EQ(pool.Init(1), 1);
  auto insertRound = [&](int first) {
    for (int i = first; i < first + 8; ++i) {
      ASSERT_EQ(pool.InsertTask(new WhereTask(&where, i, &deletes, i % 3 == 0)), 0);
    }
  };
  auto ranOn = [&](int first, std::thread::id id) {
    int n = 0;
    for (int i = first; i < first + 8; ++i) n += where[static_cast<size_t>(i)] == id;
    return n;
  };
  // Every task of a round has finished (throwing ones too) on return; the caller took some.
  insertRound(0);
  pool.RunTasksAndWait();
  EXPECT_EQ(deletes.load(), 8);
  EXPECT_GE(ranOn(0, caller), 1);
  EXPECT_EQ(ranOn(0, std::thread::id()), 0);
  // The workers stay for the next round.
  insertRound(8);
  pool.RunTasksAndWait();
  EXPECT_EQ(deletes.load(), 16);
  EXPECT_EQ(ranOn(8, std::thread::id()), 0);
  // The last round joins the workers: a task still running on a worker is waited for.
  insertRound(16);
  pool.RunTasksAndJoin();
  EXPECT_EQ(deletes.load(), 24);
  EXPECT_EQ(ranOn(16, std::thread::id()), 0);
  // No workers are left: a task is refused rather than left unrun.
  std::atomic<int> runs{0};
  auto refused = std::make_unique<CountingTask>(&runs, &deletes);
  EXPECT_EQ(pool.InsertTask(refused.get()), -3);
}

TEST(ThreadPool, StackTaskRunsDirectly) {
  std::vector<int> hits(10, 0);
  std::vector<std::thread::id> owners(hits.size());
  StrideTask task(0, 1, &hits, nullptr, &owners);
  task.Run();
  for (int h : hits) EXPECT_EQ(h, 1);
}

TEST(ThreadPool, ManyShortLivedPools) {
  std::atomic<int> runs{0}, deletes{0};
  for (int k = 0; k < 50; ++k) {
    ThreadPool pool;
    int m = pool.Init(4);
    for (int i = 0; i < m; ++i) pool.InsertTask(new CountingTask(&runs, &deletes));
    pool.WaitUntilAllDone();
  }
  EXPECT_EQ(runs.load(), 200);
  EXPECT_EQ(deletes.load(), 200);
}

TEST(ThreadPool, RunThreadWithoutPool) {
  Thread orphan(nullptr);
  EXPECT_EQ(orphan.Run(), -3);
  EXPECT_EQ(RunThread(nullptr), -3);
}

TEST(ThreadPool, PoolOutlivingTheThreadThatMadeItLetsItsWorkersGo) {
  std::atomic<int> runs{0}, deletes{0};
  std::unique_ptr<ThreadPool> pool;
  std::thread([&] {
    pool = std::make_unique<ThreadPool>();
    ASSERT_EQ(pool->Init(2), 2);
    for (int i = 0; i < 6; ++i) ASSERT_EQ(pool->InsertTask(new CountingTask(&runs, &deletes)), 0);
  }).join();
  pool.reset();
  EXPECT_EQ(runs.load(), 6);
  EXPECT_EQ(deletes.load(), 6);
}

TEST(ThreadPool, TasksMakePoolsOfTheirOwn) {
  std::atomic<int> runs{0}, deletes{0};
  class Nested : public TaskBase {
   public:
    Nested(std::atomic<int>* runs, std::atomic<int>* deletes) : mRuns(runs), mDeletes(deletes) {}
    int Run() override {
      for (int k = 0; k < 3; ++k) {
        ThreadPool inner;
        const int m = inner.Init(2);
        for (int i = 0; i < m; ++i) inner.InsertTask(new CountingTask(mRuns, mDeletes));
        inner.WaitUntilAllDone();
      }
      return 0;
    }

   private:
    std::atomic<int>* mRuns;
    std::atomic<int>* mDeletes;
  };
  for (int k = 0; k < 2; ++k) {
    ThreadPool pool;
    ASSERT_EQ(pool.Init(2), 2);
    for (int i = 0; i < 2; ++i) ASSERT_EQ(pool.InsertTask(new Nested(&runs, &deletes)), 0);
    pool.WaitUntilAllDone();
  }
  EXPECT_EQ(runs.load(), 24);
  EXPECT_EQ(deletes.load(), 24);
}

// Every part runs once per step, on the caller and the workers, whatever the counts; a part
// that throws fails its step only, and the crew serves the next step.
TEST(TaskCrew, EveryPartOnceAndAThrowFailsOnlyItsStep) {
  for (int members : {0, 1, 2, 4}) {
    SCOPED_TRACE(members);
    TaskCrew crew(members);
    EXPECT_EQ(crew.GetSize(), members < 1 ? 1 : members);
    for (int parts : {0, 1, 3, 17}) {
      std::vector<std::atomic<int>> hits(static_cast<size_t>(parts));
      for (auto& h : hits) h.store(0);
      EXPECT_TRUE(crew.Run(parts, [&](int p) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        ++hits[p];
      }));
      for (const auto& h : hits) EXPECT_EQ(h.load(), 1);
    }
    std::atomic<int> runs{0};
    EXPECT_FALSE(crew.Run(9, [&](int p) {
      ++runs;
      if (p == 4) throw std::out_of_range("bad index");
    }));
    EXPECT_EQ(runs.load(), 9);
    runs.store(0);
    EXPECT_TRUE(crew.Run(5, [&](int) { ++runs; }));
    EXPECT_EQ(runs.load(), 5);
  }
}

// Every item is visited once whatever the thread and block counts; a failing block's code is
// the one a serial run returns (the lowest failed block), and a throw ends only its block (-3
// unless a block failed with a code).
TEST(ParallelFor, BlocksFailuresAndThrows) {
  for (int threads : {1, 2, 4}) {
    SCOPED_TRACE(threads);
    const int oldThreads = GetThreadCount();
    SetThreadCount(threads);
    for (int n : {0, 1, 7, 1000}) {
      for (int block : {0, 1, 64}) {
        std::vector<std::atomic<int>> hits(static_cast<size_t>(n));
        for (auto& h : hits) h.store(0);
        EXPECT_EQ(ParallelFor(n, block, [&](int begin, int end) {
                    for (int i = begin; i < end; ++i) ++hits[i];
                    return 0;
                  }),
                  0);
        for (const auto& h : hits) EXPECT_EQ(h.load(), 1);
      }
    }
    // Blocks 3 and 7 of 10 fail, block 7 first in time: the code of block 3, and everything
    // below it runs once.
    std::vector<std::atomic<int>> ran(10);
    for (auto& r : ran) r.store(0);
    EXPECT_EQ(ParallelFor(100, 10, [&](int begin, int) {
                const int b = begin / 10;
                ++ran[b];
                std::this_thread::sleep_for(std::chrono::microseconds(b == 3 ? 5000 : 100));
                return b == 3 ? -5 : b == 7 ? -6 : 0;
              }),
              -5);
    for (int b = 0; b <= 3; ++b) EXPECT_EQ(ran[b].load(), 1);
    // A throw fails the call with -3 but the other blocks still run; a code wins over it.
    std::atomic<int> runs{0};
    EXPECT_EQ(ParallelFor(9, 1, [&](int begin, int) {
                ++runs;
                if (begin == 4) throw std::out_of_range("bad index");
                return 0;
              }),
              -3);
    EXPECT_EQ(runs.load(), 9);
    EXPECT_EQ(ParallelFor(9, 1, [&](int begin, int) {
                if (begin == 2) throw std::out_of_range("bad index");
                return begin == 6 ? -7 : 0;
              }),
              -7);
    SetThreadCount(oldThreads);
  }
}
