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

// The caller and members - 1 pool workers running the parts of one step after another: for
// operations with several parallel steps in a row, which then start their workers once per
// call and keep the caller busy instead of waiting. Parts are taken in index order by
// whichever member is free, so a member slowed by other load takes fewer of them.
class TaskCrew {
 public:
  // members < 1 counts as 1 (the caller alone). Workers the system refuses are done without.
  explicit TaskCrew(int members);
  TaskCrew(const TaskCrew&) = delete;
  TaskCrew& operator=(const TaskCrew&) = delete;

  // The caller and the started workers.
  int GetSize() const { return mSize; }
  // Runs part(0) ... part(parts - 1), each once, and returns when all have ended. A part
  // that throws ends only itself. True when every part returned normally.
  bool Run(int parts, const std::function<void(int)>& part);

 private:
  // Shared with the step's tasks: a worker that starts after the caller has run every part
  // finds nothing left and only lets go of the step, so nobody waits for a late worker.
  struct Step {
    const std::function<void(int)>* part = nullptr;
    int parts = 0;
    std::atomic<int> next{0};
    std::atomic<int> failed{0};
    std::mutex mutex;
    std::condition_variable allDone;
    int done = 0;
    void Work();
  };
  class StepTask;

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
