#include "geometry/foundation/ThreadPool.h"

#include <algorithm>
#include <system_error>

#include "geometry/foundation/LogSystem.h"
#include "geometry/foundation/Services.h"

namespace RIR {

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
    mpPool->RunTakenTask(task);
  }
}

int Thread::Start() {
  mThread = std::thread(RunThread, this);
  return 0;
}

void Thread::Join() {
  if (mThread.joinable()) mThread.join();
}

ThreadPool::~ThreadPool() {
  JoinWorkers();
  // Only reachable for tasks queued while no worker ran.
  for (TaskBase* task : mTasks) delete task;
  mTasks.clear();
}

void ThreadPool::JoinWorkers() {
  for (size_t i = 0; i < mThreads.size(); ++i) Enqueue(new TaskBase(TASK_STOP));
  {
    std::unique_lock<std::mutex> lock(mMutex);
    if (!mThreads.empty()) {
      mFinishCondition.wait(lock, [this] { return mPending <= 0; });
    }
  }
  for (Thread* t : mThreads) {
    t->Join();
    delete t;
  }
  mThreads.clear();
}

int ThreadPool::Init(int n) {
  for (int i = 0; i < n; ++i) {
    Thread* t = new Thread(this);
    try {
      t->Start();
    } catch (const std::system_error&) {
      delete t;
      break;
    }
    mThreads.push_back(t);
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

TaskBase* ThreadPool::TakeWorkTask() {
  std::lock_guard<std::mutex> lock(mMutex);
  if (mTasks.empty() || mTasks.front()->GetType() != TASK_WORK) return nullptr;
  TaskBase* task = mTasks.front();
  mTasks.pop_front();
  return task;
}

void ThreadPool::RunQueuedTasks() {
  while (TaskBase* task = TakeWorkTask()) RunTakenTask(task);
}

void ThreadPool::RunTakenTask(TaskBase* task) {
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
  FinishATask();
}

void ThreadPool::RunTasksAndWait() {
  RunQueuedTasks();
  WaitUntilAllDone();
}

void ThreadPool::RunTasksAndJoin() {
  RunQueuedTasks();
  // The stops queue behind the workers' last tasks; joining waits for those too.
  JoinWorkers();
}

namespace {

// One ParallelFor call, shared with its tasks: a late worker only lets go of it.
struct BlockRun {
  const std::function<int(int, int)>* body = nullptr;
  int n = 0;
  int block = 1;
  int blocks = 0;
  std::atomic<int> next{0};
  // The lowest failed block so far (blocks while none); later blocks are not started. Every
  // block below a failed one was taken before it and runs, so the lowest is found as a serial
  // run finds it.
  std::atomic<int> failedBlock{0};
  std::atomic<int> threw{0};
  std::mutex mutex;
  std::condition_variable allDone;
  int failedCode = 0;
  int done = 0;

  void Work() {
    for (int b = next.fetch_add(1); b < blocks; b = next.fetch_add(1)) {
      if (b < failedBlock.load()) {
        const int begin = b * block;
        int code = 0;
        try {
          code = (*body)(begin, std::min(n, begin + block));
        } catch (...) {
          threw.store(1);
        }
        if (code != 0) {
          std::lock_guard<std::mutex> lock(mutex);
          if (b < failedBlock.load()) {
            failedBlock.store(b);
            failedCode = code;
          }
        }
      }
      std::lock_guard<std::mutex> lock(mutex);
      if (++done == blocks) allDone.notify_all();
    }
  }
};

class BlockRunTask : public TaskBase {
 public:
  explicit BlockRunTask(std::shared_ptr<BlockRun> run)
      : TaskBase(TASK_WORK), mRun(std::move(run)) {}
  int Run() override {
    mRun->Work();
    return 0;
  }

 private:
  std::shared_ptr<BlockRun> mRun;
};

}  // namespace

int ParallelFor(ThreadPool* pool, int helpers, int n, int block,
                const std::function<int(int, int)>& body) {
  if (n <= 0) return 0;
  if (block < 1) block = 1;
  std::shared_ptr<BlockRun> run = std::make_shared<BlockRun>();
  run->body = &body;
  run->n = n;
  run->block = block;
  run->blocks = (n - 1) / block + 1;
  run->failedBlock.store(run->blocks);
  if (pool != nullptr) {
    helpers = std::min(helpers, run->blocks - 1);
    for (int i = 0; i < helpers; ++i) {
      TaskBase* task = new BlockRunTask(run);
      if (pool->InsertTask(task) != 0) {
        delete task;
        break;
      }
    }
  }
  run->Work();
  {
    // Only blocks a worker has taken can still be running.
    std::unique_lock<std::mutex> lock(run->mutex);
    run->allDone.wait(lock, [&] { return run->done == run->blocks; });
  }
  if (run->failedBlock.load() < run->blocks) return run->failedCode;
  return run->threw.load() != 0 ? -3 : 0;
}

int ParallelFor(int n, int block, const std::function<int(int, int)>& body) {
  if (n <= 0) return 0;
  if (block < 1) block = 1;
  const int blocks = (n - 1) / block + 1;
  const int threads = std::min(GetThreadCount(), blocks);
  if (threads <= 1) return ParallelFor(nullptr, 0, n, block, body);
  // The caller takes blocks too, so one worker fewer is started.
  ThreadPool pool;
  const int helpers = pool.Init(threads - 1);
  return ParallelFor(&pool, helpers, n, block, body);
}

TaskCrew::TaskCrew(int members) {
  if (members > 1) mSize = 1 + mPool.Init(members - 1);
}

}  // namespace RIR
