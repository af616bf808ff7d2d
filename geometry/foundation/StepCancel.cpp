/*
 * Keeps the process-wide cancel flag and a count of detached work threads. RunUnlessCancelled
 * hands work to a detached thread and polls its future and the flag; WaitForStartedWork polls the
 * count until zero or a deadline.
 */
#include "geometry/foundation/StepCancel.h"

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

namespace RIR {

namespace {
std::atomic<bool> gStepCancel{false};
std::atomic<int> gStartedWork{0};
}  // namespace

void RequestStepCancel() { gStepCancel.store(true, std::memory_order_relaxed); }
void ClearStepCancel() { gStepCancel.store(false, std::memory_order_relaxed); }
bool StepCancelRequested() { return gStepCancel.load(std::memory_order_relaxed); }

bool RunUnlessCancelled(std::function<void()> work) {
  if (StepCancelRequested()) return false;
  // Shared so the detached thread can still fulfil the promise after the caller returned on a
  // cancel and dropped its future.
  auto ended = std::make_shared<std::promise<void>>();
  std::future<void> done = ended->get_future();
  ++gStartedWork;
  std::thread([work = std::move(work), ended] {
    try {
      work();
      ended->set_value();
    } catch (...) {
      ended->set_exception(std::current_exception());  // the caller's, unless it left
    }
    // Counted down only after the promise is set, so a thread that has reported but not yet ended
    // still counts.
    --gStartedWork;
  }).detach();
  // A request is seen within one 20 ms wait.
  while (done.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready)
    if (StepCancelRequested()) return false;
  done.get();  // rethrows what the work threw
  return true;
}

bool WaitForStartedWork(double seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (gStartedWork.load() > 0) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace RIR
