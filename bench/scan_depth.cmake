# Per-frame depth-to-cloud conversion, and side by side with Open3D's RGB-D conversion on the
# real frames of testdata/rgbd-primesense.
orvane_add_bench(bench_scan_depth LIBS qn_utils orvane_scanner_sim SOURCES bench_scan_depth.cpp)
find_package(Open3D QUIET)
if(Open3D_FOUND)
  orvane_add_bench(bench_scan_depth_open3d LIBS qn_utils orvane_scanner_sim Open3D::Open3D
                   SOURCES bench_scan_depth_open3d.cpp)
  target_compile_definitions(bench_scan_depth_open3d PRIVATE
                             ORVANE_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/testdata")
else()
  message(STATUS "Open3D not found: bench_scan_depth_open3d is not built")
endif()
