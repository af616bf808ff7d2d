// ThreadSanitizer reads these when the tests run under it (the hook is unused otherwise).
// The cache writer's first JPEG makes OpenCV register its GDAL codec, and GDAL's registration
// takes two of its own mutexes in both orders on that one thread: a report inside a system
// library, outside our locks.
// OpenCV's parallel loops (marker detection, image encoding) run on TBB's workers, whose
// hand-offs the checker cannot see in the uninstrumented library: reports inside libtbb alone.
extern "C" const char* __tsan_default_suppressions() {
  return "deadlock:libgdal.so\nrace:libtbb.so\n";
}
