// Under AddressSanitizer: a library unloaded at exit (a driver or plug-in the window's widgets
// loaded) leaves what its globals still held unreachable, which LeakSanitizer then reports as
// leaked from an unknown module. Loaded libraries stay loaded for the life of the test process.
extern "C" int dlclose(void*) { return 0; }
