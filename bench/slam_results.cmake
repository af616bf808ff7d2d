# The engine's exports beside Open3D's writers, an undo or redo step with its redraw, and a
# commit dropping 3000 cached frames.
find_package(Open3D QUIET)
orvane_add_bench(bench_slam_results LIBS qn_slam orvane_scanner_sim SOURCES bench_slam_results.cpp)
if(Open3D_FOUND)
  target_link_libraries(bench_slam_results PRIVATE Open3D::Open3D)
  target_compile_definitions(bench_slam_results PRIVATE ORVANE_WITH_OPEN3D=1)
endif()
