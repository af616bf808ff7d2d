# The update downloads side by side with libcurl on the loopback HTTPS server, resume traffic,
# and the query round trip.
find_package(CURL QUIET)
find_package(Qt5 5.15 QUIET COMPONENTS Network)
if(CURL_FOUND AND TARGET orvane_support_testsupport)
  orvane_add_bench(bench_updates LIBS orvane_support orvane_support_testsupport CURL::libcurl
                   SOURCES bench_updates.cpp)
  target_compile_definitions(bench_updates PRIVATE
                             ORVANE_TLS_DIR="${PROJECT_SOURCE_DIR}/testdata/tls")
else()
  message(STATUS "libcurl or the support libraries not found: bench_updates is not built")
endif()
