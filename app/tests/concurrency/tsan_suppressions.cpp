// ThreadSanitizer reads these when the tests run under it (unused otherwise). The simulated
// scanner's first image encode makes OpenCV register its GDAL codec, and GDAL takes two of its
// own mutexes in both orders on that one thread: a report inside a system library.
extern "C" const char* __tsan_default_suppressions() { return "deadlock:libgdal.so\n"; }
