#pragma once

#include <atomic>
#include <mutex>
#include <vector>

namespace RIR {

// Process-wide progress 0..1 with a stack of nested sub-ranges. The global value is read
// by a polling thread while it is written; the stack is guarded by its own mutex.
class ApiProgress {
 public:
  static ApiProgress* Get();

  double GetGlobalProgress();
  void SetLocalProgress(double x);
  void SetLocalProgressForce(double x);
  double LocalProgressToGlobal(double x);
  void PushProgressStack(double x);
  void PopProgressStack();
  void MakeDummy();
  void MakeActive();
  void Enable();
  void Disable();
  void ResetProgress();

 private:
  ApiProgress();
  double MapLocked(double x) const;
  void StoreLocked(double v);

  static ApiProgress* mpApiProgress;

  std::mutex mMutex;
  double mLocalProgress = 0;
  std::atomic<double> mGlobalProgress{0};
  std::vector<double> mStack;
  int mDummyCount = 0;
  std::atomic<bool> mEnabled{true};
};

void ResetApiProgress();
double GetApiProgress();
void EnableApiProgress();
void DisableApiProgress();

}  // namespace RIR
