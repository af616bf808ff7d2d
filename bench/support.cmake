# The support dialogs: the Wi-Fi dialog's blocking transfers on the simulated scanner, the
# report mail to the loopback SMTP server beside a bare libcurl send of the same message, and
# the About dialog's opening and firmware upgrade against the loopback update server.
find_package(CURL QUIET)
if(CURL_FOUND AND TARGET orvane_support_dialogs AND TARGET orvane_smtp_testsupport)
  orvane_add_bench(bench_support LIBS orvane_support_dialogs orvane_smtp_testsupport
                   orvane_support_testsupport CURL::libcurl
                   SOURCES bench_support.cpp)
else()
  message(STATUS "libcurl or the support dialogs not found: bench_support is not built")
endif()
