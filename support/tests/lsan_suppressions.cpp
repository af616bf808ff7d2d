// Under AddressSanitizer: when a QNetworkAccessManager goes, Qt waits only a few seconds for its
// HTTP thread to end and otherwise lets it finish on its own; on a loaded machine that thread can
// still hold its TLS state (OpenSSL's allocations) when the process exits, which LeakSanitizer
// then reports. No code of ours owns those allocations.
extern "C" const char* __lsan_default_suppressions() { return "leak:libcrypto.so\n"; }
