# The support dialogs: the Wi-Fi dialog's blocking transfers on the simulated scanner, and the
# report mail to the loopback SMTP server beside a bare libcurl send of the same message.
find_package(CURL QUIET)
if(CURL_FOUND AND TARGET orvane_support_dialogs AND TARGET orvane_smtp_testsupport)
  orvane_add_bench(bench_support LIBS orvane_support_dialogs orvane_smtp_testsupport CURL::libcurl
                   SOURCES bench_support.cpp)
else()
  message(STATUS "libcurl or the support dialogs not found: bench_support is not built")
endif()
