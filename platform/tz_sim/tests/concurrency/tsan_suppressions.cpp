// ThreadSanitizer reads these when the tests run under it (the hook is unused otherwise).
// OpenCV registers its GDAL image codec on the first encode or decode, and GDAL's registration
// takes two of its own mutexes in both orders on that one thread: a lock-order report inside a
// system library that no code of ours can reach.
extern "C" const char* __tsan_default_suppressions() { return "deadlock:libgdal.so\n"; }
