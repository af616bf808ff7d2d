# Depth files, text point files, labelling and capture-folder reading; the text reader is
# compared with Open3D's when Open3D is there.
orvane_add_bench(bench_scan_files LIBS qn_capture qn_modelio qn_utils orvane_scanner_sim
                 SOURCES bench_scan_files.cpp)
find_package(Open3D QUIET)
if(Open3D_FOUND)
  target_link_libraries(bench_scan_files PRIVATE Open3D::Open3D)
  target_compile_definitions(bench_scan_files PRIVATE ORVANE_BENCH_OPEN3D)
else()
  message(STATUS "Open3D not found: bench_scan_files runs without the Open3D reader")
endif()
