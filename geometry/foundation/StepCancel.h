#pragma once

#include <functional>

namespace RIR {

// Cancel request of the long step running now (meshing or texturing), process-wide like the
// progress beside it: one such step runs at a time. The step's owner raises it from any thread;
// the step's long loops poll it and end early, returning kStepCancelled, their outputs then
// unspecified: the owner works on copies and drops them. The owner clears it before a step.
constexpr int kStepCancelled = -10;

void RequestStepCancel();
void ClearStepCancel();
// One relaxed atomic load: cheap enough for a loop's every iteration.
bool StepCancelRequested();

// For a call that cannot be interrupted (Open3D's Poisson solve, its decimation): runs work on
// a thread of its own (with the caller's priority) and waits, checking the request every
// 20 ms. True when the work ended; false at once on a request, the work then running on
// unobserved to its end. The work must therefore own everything it touches (captured by value
// or by shared pointer). An exception of the work is thrown here (dropped when abandoned).
bool RunUnlessCancelled(std::function<void()> work);

// Waits up to `seconds` for every work that RunUnlessCancelled started to end (abandoned ones
// included); true when none runs. For an orderly end of a process or a test: threads still
// running at exit leave what they started behind.
bool WaitForStartedWork(double seconds);

}  // namespace RIR
