# The user-interface languages: a change at run time until the scan view shows it, and the
# translators' memory (widgets: under xvfb-run when there is no display).
if(TARGET orvane_app_scanview AND TARGET orvane_translations)
  orvane_add_bench(bench_translations LIBS orvane_app_scanview orvane_camera_sdk SOURCES bench_translations.cpp)
  target_compile_definitions(bench_translations PRIVATE
    ORVANE_BUILD_RESOURCES="${PROJECT_BINARY_DIR}/Resources/")
  add_dependencies(bench_translations orvane_translations)
endif()
