// ThreadSanitizer reads these when the tests run under it (unused otherwise).
// - The simulated scanner's first image encode makes OpenCV register its GDAL codec, and GDAL
//   takes two of its own mutexes in both orders on that one thread: a report inside a system
//   library.
// - Qt hands work between its threads (the queued close of the upgrade box, the network and
//   D-Bus threads of the update queries) through its own futex-based locks, which
//   ThreadSanitizer does not see, so the memory calls made inside the Qt, GLib and TLS libraries
//   look unordered. The dialog's own shared state is atomic or under a std::mutex, which
//   ThreadSanitizer does follow.
extern "C" const char* __tsan_default_suppressions() {
  return "deadlock:libgdal.so\n"
         "called_from_lib:libQt5Core.so.5\n"
         "called_from_lib:libQt5Gui.so.5\n"
         "called_from_lib:libQt5Widgets.so.5\n"
         "called_from_lib:libQt5Network.so.5\n"
         "called_from_lib:libQt5DBus.so.5\n"
         "called_from_lib:libglib-2.0.so.0\n"
         "called_from_lib:libssl.so.3\n"
         "called_from_lib:libcrypto.so.3\n"
         // Qt loads OpenSSL by its unversioned name.
         "called_from_lib:libssl.so\n"
         "called_from_lib:libcrypto.so\n";
}
