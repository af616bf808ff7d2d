# Continuing on earlier data: resume after a tracking break by features (with Open3D's FPFH +
# RANSAC + ICP on the same pairs) and by markers, and the reopening of a cached project.
find_package(Open3D QUIET)
orvane_add_bench(bench_slam_resume LIBS qn_slam orvane_scanner_sim SOURCES bench_slam_resume.cpp)
if(Open3D_FOUND)
  target_link_libraries(bench_slam_resume PRIVATE Open3D::Open3D)
  target_compile_definitions(bench_slam_resume PRIVATE ORVANE_WITH_OPEN3D=1)
endif()
