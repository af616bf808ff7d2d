# The main job as a benchmark: 300 frames of the object profile's orbit at 5 and at 30 fps
# (and noise-free at 5 fps) through the device, the processor and the engine, then fuse, mesh
# and texture; accuracy against the true surface, side by side with Open3D's TSDF integration
# of the same frames from their true poses. Each scan runs in a child process of its own (the
# application's processor starts once per process). Run pinned, on a virtual display:
#   taskset -c 0,1 xvfb-run -a build/bench/bench_end_to_end
find_package(Open3D QUIET)
if(TARGET orvane_headless)
  orvane_add_bench(bench_end_to_end LIBS orvane_headless SOURCES bench_end_to_end.cpp)
  add_dependencies(bench_end_to_end orvane_translations)
  if(Open3D_FOUND)
    target_link_libraries(bench_end_to_end PRIVATE Open3D::Open3D)
    target_compile_definitions(bench_end_to_end PRIVATE ORVANE_BENCH_OPEN3D)
  endif()
endif()
