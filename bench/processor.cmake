# The frame pool between two threads, and the scan processor's lock waits and stop latency
# (with the test stand-ins for the engine and the view); its set-up, preview and scanning
# passes, side by side with Open3D's depth-to-cloud and normals when Open3D is there.
if(TARGET orvane_processor_testing)
  orvane_add_bench(bench_processor LIBS orvane_processor_testing orvane_device_pool
                   orvane_scanner_sim SOURCES bench_processor.cpp bench_processor_live.cpp)
  find_package(Open3D QUIET)
  if(Open3D_FOUND)
    target_link_libraries(bench_processor PRIVATE Open3D::Open3D)
    target_compile_definitions(bench_processor PRIVATE ORVANE_BENCH_OPEN3D)
  endif()
endif()
