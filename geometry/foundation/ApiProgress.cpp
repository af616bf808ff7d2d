/*
 * Keeps one process-wide progress value in 0..1 that a polling thread reads through
 * GetGlobalProgress while work code writes it. Work code pushes a sub-range before a nested step,
 * reports local fractions that MapLocked maps into the innermost range, and pops to jump to that
 * range's end, so pushes and pops pair up. MakeDummy and MakeActive nest a counter that mutes
 * ordinary updates and pushes, and while disabled the mutating calls do nothing.
 */
#include "geometry/foundation/ApiProgress.h"

namespace RIR {

ApiProgress* ApiProgress::mpApiProgress = nullptr;

ApiProgress::ApiProgress() {}

ApiProgress* ApiProgress::Get() {
  // Created on the first call only, by the function-local static.
  static ApiProgress* instance = (mpApiProgress = new ApiProgress);
  return instance;
}

double ApiProgress::MapLocked(double x) const {
  if (mStack.size() < 2) return x;
  // The top pair is (start, end): x 0.5 in the range 0.2..0.6 gives 0.4, and with no pair x passes
  // through unchanged.
  double start = mStack[mStack.size() - 2];
  double end = mStack[mStack.size() - 1];
  return start * (1 - x) + end * x;
}

void ApiProgress::StoreLocked(double v) {
  mLocalProgress = v;
  mGlobalProgress.store(v);
}

double ApiProgress::GetGlobalProgress() {
  if (!mEnabled.load()) return 0;
  return mGlobalProgress.load();
}

void ApiProgress::SetLocalProgress(double x) {
  std::lock_guard<std::mutex> lock(mMutex);
  // While a dummy scope is open, ordinary updates are dropped; SetLocalProgressForce still writes.
  if (!mEnabled.load() || mDummyCount != 0) return;
  StoreLocked(MapLocked(x));
}

void ApiProgress::SetLocalProgressForce(double x) {
  std::lock_guard<std::mutex> lock(mMutex);
  if (!mEnabled.load()) return;
  StoreLocked(MapLocked(x));
}

double ApiProgress::LocalProgressToGlobal(double x) {
  std::lock_guard<std::mutex> lock(mMutex);
  if (!mEnabled.load()) return 0;
  return MapLocked(x);
}

void ApiProgress::PushProgressStack(double x) {
  std::lock_guard<std::mutex> lock(mMutex);
  if (!mEnabled.load() || mDummyCount != 0) return;
  double end = MapLocked(x);
  // The start is the current global value and the end is x mapped into the enclosing range: global
  // 0.1, an empty stack and Push(0.5) give the pair [0.1, 0.5].
  mStack.push_back(mGlobalProgress.load());
  mStack.push_back(end);
}

void ApiProgress::PopProgressStack() {
  std::lock_guard<std::mutex> lock(mMutex);
  if (!mEnabled.load() || mDummyCount != 0 || mStack.size() < 2) return;
  double end = mStack.back();
  mStack.pop_back();
  mStack.pop_back();
  StoreLocked(end);
}

void ApiProgress::MakeDummy() {
  std::lock_guard<std::mutex> lock(mMutex);
  if (mEnabled.load()) ++mDummyCount;
}

void ApiProgress::MakeActive() {
  std::lock_guard<std::mutex> lock(mMutex);
  if (mEnabled.load() && mDummyCount > 0) --mDummyCount;
}

void ApiProgress::Enable() { mEnabled.store(true); }

void ApiProgress::Disable() { mEnabled.store(false); }

void ApiProgress::ResetProgress() {
  std::lock_guard<std::mutex> lock(mMutex);
  if (!mEnabled.load()) return;
  StoreLocked(0);
  mStack.clear();
  mStack.reserve(16);
  mDummyCount = 0;
}

void ResetApiProgress() { ApiProgress::Get()->ResetProgress(); }
double GetApiProgress() { return ApiProgress::Get()->GetGlobalProgress(); }
void EnableApiProgress() { ApiProgress::Get()->Enable(); }
void DisableApiProgress() { ApiProgress::Get()->Disable(); }

}  // namespace RIR
