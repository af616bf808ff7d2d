#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace RIR {

enum TaskType { TASK_STOP = 0, TASK_WORK = 1 };

// A unit of work for the pool. OnComplete runs on the worker after Run and frees the task.
class TaskBase {
 public:
  explicit TaskBase(TaskType type = TASK_WORK) : mType(type) {}
  virtual int Run() { return 0; }
  virtual void OnComplete() { delete this; }
  virtual ~TaskBase() {}
  TaskType GetType() const { return mType; }

 private:
  TaskType mType;
};

class ThreadPool;

// The record of one worker.
class Thread {
 public:
  explicit Thread(ThreadPool* pool) : mpPool(pool) {}
  ~Thread() {}
  // The worker loop; -3 without a pool, 0 when the worker ends.
  int Run();
  // Starts the worker's thread; throws std::system_error when the system refuses one.
  int Start();
  void Join();

 private:
  ThreadPool* mpPool;
  std::thread mThread;
};

int RunThread(Thread* thread);

// A pool of workers over one FIFO task list. Operations create one per call: Init, insert
// tasks, WaitUntilAllDone, then let it go out of scope (which runs queued work and joins).
class ThreadPool {
 public:
  ThreadPool() {}
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Starts n workers; returns the number running. When the system refuses a thread, the
  // workers already started are kept and counted.
  int Init(int n);
  // 0 on success; -2 for a null task; -3 when the pool has no worker to run it.
  int InsertTask(TaskBase* task);
  TaskBase* GetTask();
  void FinishATask();
  // Runs a work task taken from the queue, on a worker or the caller, and counts it finished.
  void RunTakenTask(TaskBase* task);
  void WaitUntilAllDone();
  // For tasks that may run on any thread: the caller takes queued tasks too (in queue order,
  // as the workers do) until none is left, then waits until every task has finished. An
  // operation can then start one worker fewer and keep the caller busy instead of asleep.
  void RunTasksAndWait();
  // RunTasksAndWait, then the workers are let go and joined at once: a worker still busy
  // finds its stop right after its task, without sleeping first. The pool has no workers
  // afterwards (InsertTask returns -3).
  void RunTasksAndJoin();

 private:
  int Enqueue(TaskBase* task);
  // The next queued work task for the caller, or null.
  TaskBase* TakeWorkTask();
  void RunQueuedTasks();
  void JoinWorkers();

  std::vector<Thread*> mThreads;
  std::list<TaskBase*> mTasks;
  int mPending = 0;
  std::mutex mMutex;
  std::condition_variable mTaskCondition;
  std::condition_variable mFinishCondition;
};

// The one parallel loop: runs body(begin, end) over [0, n) in blocks of `block` items (block
// < 1 counts as 1), on the caller and on up to `helpers` tasks queued on `pool` (null pool or
// helpers < 1: the caller alone). Blocks are taken in index order by whichever thread is free,
// so one slowed by other load takes fewer of them. Returns when every taken block has ended; a
// worker that starts after the last block was taken finds nothing left and is not waited for.
// A body returns 0 or a failure code; blocks after the lowest failed one are not started, so
// the code is the one a serial run would return. A block that throws ends only itself.
// Result: 0; the code of the lowest failed block; otherwise -3 when a block threw. Bodies must
// only write their own items.
int ParallelFor(ThreadPool* pool, int helpers, int n, int block,
                const std::function<int(int, int)>& body);
// The same on a pool made for the call with GetThreadCount() - 1 workers (none when a single
// block or thread would do); its workers are joined before the call returns.
int ParallelFor(int n, int block, const std::function<int(int, int)>& body);

// The caller and members - 1 pool workers running the parts of one step after another: for
// operations with several parallel steps in a row, which then start their workers once per
// call and keep the caller busy instead of waiting.
class TaskCrew {
 public:
  // members < 1 counts as 1 (the caller alone). Workers the system refuses are done without.
  explicit TaskCrew(int members);
  TaskCrew(const TaskCrew&) = delete;
  TaskCrew& operator=(const TaskCrew&) = delete;

  // The caller and the started workers.
  int GetSize() const { return mSize; }
  // ParallelFor over the crew in blocks of `block` items.
  int ParallelFor(int n, int block, const std::function<int(int, int)>& body) {
    return RIR::ParallelFor(&mPool, mSize - 1, n, block, body);
  }
  // Runs part(0) ... part(parts - 1) on the crew; true when every part returned normally.
  bool Run(int parts, const std::function<void(int)>& part) {
    return ParallelFor(parts, 1, [&](int p, int) {
      part(p);
      return 0;
    }) == 0;
  }

 private:
  ThreadPool mPool;
  int mSize = 1;
};

// Locks a mutex for the lifetime of the object.
class ScopedLock {
 public:
  explicit ScopedLock(std::mutex& m) : mMutex(m) { mMutex.lock(); }
  ~ScopedLock() { mMutex.unlock(); }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

 private:
  std::mutex& mMutex;
};

}  // namespace RIR
