/*
 * Implements the shared helpers: a mutex-guarded abort flag behind an owning pointer, a worker
 * count held by a lazily created singleton with the hardware count as fallback, wall-clock time, a
 * file-name time stamp, a microsecond sleep, rounding that snaps trigonometric results to
 * multiples of ANGLEPRECISION, and a colour ramp. Only the thread count is shared between callers;
 * each abort object has its own flag.
 */
#include "geometry/foundation/Services.h"

#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <ctime>
#include <thread>

namespace RIR {

void BglAbortImpl::AbortCommand() {
  std::lock_guard<std::mutex> lock(mMutex);
  mAbort = true;
}

bool BglAbortImpl::isCommandAbort() {
  std::lock_guard<std::mutex> lock(mMutex);
  return mAbort;
}

void BglAbortImpl::Reset() {
  std::lock_guard<std::mutex> lock(mMutex);
  mAbort = false;
}

BglAbort::BglAbort() : mpImpl(new BglAbortImpl) {}

BglAbort::~BglAbort() {
  delete mpImpl;
  mpImpl = nullptr;
}

void BglAbort::AbortCommand() { mpImpl->AbortCommand(); }
bool BglAbort::isCommandAbort() { return mpImpl->isCommandAbort(); }
void BglAbort::Reset() { mpImpl->Reset(); }

namespace {

class ThreadManager {
 public:
  static ThreadManager* Get() {
    // Initialised once, thread-safely, on the first call; nothing in this file deletes it.
    static ThreadManager* instance = (mpThreadManager = new ThreadManager);
    return instance;
  }
  std::atomic<int> mCount{0};

 private:
  static ThreadManager* mpThreadManager;
};

ThreadManager* ThreadManager::mpThreadManager = nullptr;

}  // namespace

void SetThreadCount(int n) { ThreadManager::Get()->mCount.store(n); }

int GetThreadCount() {
  int n = ThreadManager::Get()->mCount.load();
  // A stored zero or negative value falls through to the hardware count, which is itself 0 when
  // the library cannot tell.
  if (n > 0) return n;
  // Read once: the query opens a file under /sys, and operations ask per call (thousands of
  // times per live frame).
  static const int hardware = static_cast<int>(std::thread::hardware_concurrency());
  return hardware;
}

double Profiler::GetTime() {
  timeval tv;
  gettimeofday(&tv, nullptr);
  return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1000000.0;
}

std::string GetTimeString() {
  time_t now = time(nullptr);
  char buf[64] = {0};
  ctime_r(&now, buf);
  std::string s(buf);
  // ctime_r writes weekday, month, a two-place day, h:m:s and year, with a newline; dropping the
  // first two spaces joins weekday, month and day, and a one-digit day keeps one pad space, which
  // becomes the '_' after the month.
  for (int k = 0; k < 2; ++k) {
    size_t pos = s.find(' ');
    if (pos != std::string::npos) s.erase(pos, 1);
  }
  for (char& c : s) {
    if (c == ' ') c = '_';
  }
  std::string out;
  for (char c : s) {
    if (c != ':') out += c;
  }
  size_t nl = out.find('\n');
  if (nl != std::string::npos) out.erase(nl, 1);
  // The weekday is the first three characters, so erasing them leaves the month first.
  if (out.size() >= 3) out.erase(0, 3);
  return out;
}

void SleepThread(double seconds) {
  // The negated test also returns at once for NaN.
  if (!(seconds > 0)) return;
  std::this_thread::sleep_for(std::chrono::microseconds(static_cast<long long>(seconds * 1000000.0)));
}

// Halves round up: 2.5 gives 3, -2.5 gives -2.
double RirRound(double x) { return std::floor(x + 0.5); }

// Rounds to the nearest multiple of p, halves up: x 0.127 and p 0.01 give floor(13.2) * 0.01 =
// 0.13, within floating-point error.
double RirSnapPrecision(double x, double p) { return std::floor((x + 0.5 * p) / p) * p; }

// Residues such as cos(pi/2), about 6e-17, become exactly 0 whenever they are below half of
// ANGLEPRECISION.
double RirCos(double a) { return RirSnapPrecision(std::cos(a), ANGLEPRECISION); }
double RirSin(double a) { return RirSnapPrecision(std::sin(a), ANGLEPRECISION); }
double RirACos(double a) { return RirSnapPrecision(std::acos(a), ANGLEPRECISION); }
double RirASin(double a) { return RirSnapPrecision(std::asin(a), ANGLEPRECISION); }

Vector3 ColorCoding(double x) {
  // The negated test also sends NaN to black; each band of 0.2 ramps one channel, e.g. x 0.3 gives
  // (1, 0.5, 0).
  if (!(x >= 0)) return Vector3(0, 0, 0);
  if (x < 0.2) return Vector3(5 * x, 0, 0);
  if (x < 0.4) return Vector3(1, 5 * (x - 0.2), 0);
  if (x < 0.6) return Vector3(1 - 5 * (x - 0.4), 1, 0);
  if (x < 0.8) return Vector3(0, 1, 5 * (x - 0.6));
  if (x < 1) return Vector3(0, 1 - 5 * (x - 0.8), 1);
  if (x <= 1.2) return Vector3(5 * (x - 1), 0, 1);
  return Vector3(1, 0, 1);
}

}  // namespace RIR
