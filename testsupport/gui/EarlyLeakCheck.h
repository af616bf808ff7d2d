#pragma once

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVANE_TEST_LSAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define ORVANE_TEST_LSAN 1
#endif

#ifdef ORVANE_TEST_LSAN
#include <sanitizer/lsan_interface.h>
#endif

namespace testsupport {

// Under AddressSanitizer: checks for leaks now, once the tests and their application are gone,
// instead of at exit. At exit the thread pools of the libraries (TBB, OpenMP, GStreamer) wind
// down while LeakSanitizer stops the world, and its tracer can crash on a thread that vanishes
// under it; here they are parked. The exit check then does not run again.
inline void RunLeakCheckNow() {
#ifdef ORVANE_TEST_LSAN
  __lsan_do_leak_check();
#endif
}

}  // namespace testsupport
