# The application executable started and closed on the current display with the simulated
# scanner: time to the window, closing while streaming, closing during a device start.
if(TARGET orvane AND TARGET orvane_app_testsupport)
  orvane_add_bench(bench_app_lifecycle LIBS orvane_app_testsupport SOURCES bench_app_lifecycle.cpp)
  target_compile_definitions(bench_app_lifecycle PRIVATE ORVANE_APP_BINARY="$<TARGET_FILE:orvane>")
  add_dependencies(bench_app_lifecycle orvane)
endif()
