# The scan layer's geometry beside its peers (Eigen, OpenCV, a plain loop; Open3D when found).
orvane_add_bench(bench_scan_geometry LIBS qn_utils rir_cloud orvane_scanner_sim
                 SOURCES bench_scan_geometry.cpp)
find_package(Open3D QUIET)
if(Open3D_FOUND)
  target_link_libraries(bench_scan_geometry PRIVATE Open3D::Open3D)
  target_compile_definitions(bench_scan_geometry PRIVATE ORVANE_HAVE_OPEN3D=1)
else()
  message(STATUS "Open3D not found: bench_scan_geometry runs without its Open3D peer")
endif()
