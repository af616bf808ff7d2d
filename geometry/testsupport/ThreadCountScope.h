#pragma once

#include "geometry/foundation/Services.h"

namespace RIR {
namespace testsupport {

// Sets the engine's worker count for a scope (n < 0: leaves it) and restores the previous one.
class ThreadCountScope {
 public:
  explicit ThreadCountScope(int n = -1) : mOld(GetThreadCount()) {
    if (n >= 0) SetThreadCount(n);
  }
  ~ThreadCountScope() { SetThreadCount(mOld); }
  ThreadCountScope(const ThreadCountScope&) = delete;
  ThreadCountScope& operator=(const ThreadCountScope&) = delete;

 private:
  int mOld;
};

}  // namespace testsupport
}  // namespace RIR
