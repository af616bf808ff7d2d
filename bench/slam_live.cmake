# The engine's live tracking on a simulated orbit: per-frame time and final pose error, side by
# side with Open3D's frame-to-frame point-to-plane ICP on the same preprocessed clouds.
orvane_add_bench(bench_slam_live LIBS qn_slam orvane_scanner_sim rir_testsupport
                 SOURCES bench_slam_live.cpp)
find_package(Open3D QUIET)
if(Open3D_FOUND)
  target_link_libraries(bench_slam_live PRIVATE Open3D::Open3D)
  target_compile_definitions(bench_slam_live PRIVATE ORVANE_HAVE_OPEN3D)
else()
  message(STATUS "Open3D not found: bench_slam_live runs without its Open3D peer")
endif()
