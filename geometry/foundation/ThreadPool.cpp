#include "geometry/foundation/ThreadPool.h"

#include <system_error>

#include "geometry/foundation/LogSystem.h"

#if defined(__linux__)
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace RIR {

namespace {

// The calling thread's own scheduling priority (Linux keeps one per thread).
int CurrentNice() {
#if defined(__linux__)
  errno = 0;
  const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
  return errno == 0 ? nice : 0;
#else
  return 0;
#endif
}

// More idle workers than any pool asks for are not kept.
constexpr size_t kMaxParked = 64;

}  // namespace

// The idle workers of one creating thread. Shared with its workers, so that a pool that
// outlives its creator can still let its workers go.
struct WorkerPark {
  std::mutex mutex;
  std::condition_variable released;  // a worker left its pool
  std::vector<Thread*> idle;
  bool closed = false;  // the creating thread has ended: workers are no longer kept

  // Ends the idle workers; those still in a pool end when their pool lets them go.
  void Close() {
    std::vector<Thread*> ending;
    {
      std::lock_guard<std::mutex> lock(mutex);
      closed = true;
      ending.swap(idle);
      for (Thread* t : ending) {
        t->mEnd = true;
        t->mWake.notify_one();
      }
    }
    for (Thread* t : ending) {
      t->Join();
      delete t;
    }
  }
};

namespace {

// The park of the calling thread, closed when the thread ends.
struct ParkHolder {
  std::shared_ptr<WorkerPark> park = std::make_shared<WorkerPark>();
  ~ParkHolder() { park->Close(); }
};

std::shared_ptr<WorkerPark> ThisThreadPark() {
  static thread_local ParkHolder holder;
  return holder.park;
}

}  // namespace

int RunThread(Thread* thread) {
  if (!thread) return -3;
  try {
    return thread->Run();
  } catch (...) {
    return -3;
  }
}

int Thread::Run() {
  if (!mpPool) return -3;
  for (;;) {
    TaskBase* task = mpPool->GetTask();
    if (task->GetType() == TASK_STOP) {
      task->OnComplete();
      mpPool->FinishATask();
      return 0;
    }
    // A task that throws still completes and counts as finished, so waiters never hang;
    // the operation sees the missing result through its own checks.
    try {
      task->Run();
    } catch (...) {
    }
    try {
      task->OnComplete();
    } catch (...) {
    }
    mpPool->FinishATask();
  }
}

void Thread::Serve() {
  WorkerPark& park = *mPark;
  std::unique_lock<std::mutex> lock(park.mutex);
  mNice = CurrentNice();
  for (;;) {
    mWake.wait(lock, [this] { return mpPool != nullptr || mEnd; });
    if (mpPool == nullptr) return;
    lock.unlock();
    RunThread(this);
    const int nice = CurrentNice();
    lock.lock();
    // A task may have changed this thread's priority: such a worker is not parked.
    mNiceKept = nice == mNice;
    mpPool = nullptr;
    park.released.notify_all();
  }
}

int Thread::Start() {
  mThread = std::thread([this] { Serve(); });
  return 0;
}

void Thread::Join() {
  if (mThread.joinable()) mThread.join();
}

ThreadPool::~ThreadPool() {
  for (size_t i = 0; i < mThreads.size(); ++i) Enqueue(new TaskBase(TASK_STOP));
  {
    std::unique_lock<std::mutex> lock(mMutex);
    if (!mThreads.empty()) {
      mFinishCondition.wait(lock, [this] { return mPending <= 0; });
    }
  }
  // Each worker is parked again for its creating thread's next pool, or ended.
  for (Thread* t : mThreads) {
    WorkerPark& park = *t->mPark;
    std::unique_lock<std::mutex> lock(park.mutex);
    park.released.wait(lock, [t] { return t->mpPool == nullptr; });
    if (!park.closed && t->mNiceKept && park.idle.size() < kMaxParked) {
      park.idle.push_back(t);
      continue;
    }
    t->mEnd = true;
    t->mWake.notify_one();
    lock.unlock();
    t->Join();
    delete t;
  }
  mThreads.clear();
  // Only reachable for tasks queued while no worker ran.
  for (TaskBase* task : mTasks) delete task;
  mTasks.clear();
}

int ThreadPool::Init(int n) {
  std::shared_ptr<WorkerPark> park;
  int nice = 0;
  if (n > 0) {
    park = ThisThreadPark();
    nice = CurrentNice();
  }
  std::vector<Thread*> stale;
  for (int i = 0; i < n; ++i) {
    Thread* t = nullptr;
    {
      std::lock_guard<std::mutex> lock(park->mutex);
      while (t == nullptr && !park->idle.empty()) {
        t = park->idle.back();
        park->idle.pop_back();
        // A worker started at another priority than the caller's now would not have it.
        if (t->mNice != nice) {
          t->mEnd = true;
            t->mWake.notify_one();
          stale.push_back(t);
          t = nullptr;
          continue;
        }
        t->mpPool = this;
        t->mWake.notify_one();
      }
    }
    if (t == nullptr) {
      t = new Thread(this);
      t->mPark = park;
      try {
        t->Start();
      } catch (const std::system_error&) {
        delete t;
        break;
      }
    }
    mThreads.push_back(t);
  }
  for (Thread* t : stale) {
    t->Join();
    delete t;
  }
  return static_cast<int>(mThreads.size());
}

int ThreadPool::Enqueue(TaskBase* task) {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mTasks.push_back(task);
    ++mPending;
  }
  mTaskCondition.notify_one();
  return 0;
}

int ThreadPool::InsertTask(TaskBase* task) {
  if (!task) {
    RIR_LOG(1) << "Error: ThreadPool::InsertTask NULL input.";
    return -2;
  }
  // Without a worker the task would never run and every wait would hang.
  if (mThreads.empty()) return -3;
  return Enqueue(task);
}

TaskBase* ThreadPool::GetTask() {
  std::unique_lock<std::mutex> lock(mMutex);
  mTaskCondition.wait(lock, [this] { return !mTasks.empty(); });
  TaskBase* task = mTasks.front();
  mTasks.pop_front();
  return task;
}

void ThreadPool::FinishATask() {
  bool allDone;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    allDone = --mPending <= 0;
  }
  // Waiters only wait for the last task: earlier wake-ups would only put them to sleep again.
  if (allDone) mFinishCondition.notify_all();
}

void ThreadPool::WaitUntilAllDone() {
  std::unique_lock<std::mutex> lock(mMutex);
  mFinishCondition.wait(lock, [this] { return mPending <= 0; });
}

}  // namespace RIR
