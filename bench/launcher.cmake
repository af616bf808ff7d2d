# Start-up of the application directly and through the launcher with a stub elevator.
if(TARGET orvane AND TARGET launcher AND TARGET orvane_app_testsupport)
  orvane_add_bench(bench_launcher_startup LIBS orvane_app_testsupport
                   SOURCES bench_launcher_startup.cpp)
  target_compile_definitions(bench_launcher_startup PRIVATE
    ORVANE_APP_BINARY="$<TARGET_FILE:orvane>" ORVANE_LAUNCHER_BINARY="$<TARGET_FILE:launcher>"
    ORVANE_BUILD_RESOURCES="${PROJECT_BINARY_DIR}/Resources/")
  add_dependencies(bench_launcher_startup orvane launcher)
endif()
