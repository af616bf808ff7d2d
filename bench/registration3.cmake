# Marker-free coarse alignment (with Open3D's FPFH + RANSAC on the same pairs) and non-rigid
# registration of a bent copy, on simulated-scanner views.
find_package(Open3D QUIET)
orvane_add_bench(bench_registration3 LIBS rir_registration rir_cloud rir_foundation rir_testsupport
                 orvane_scanner_sim SOURCES bench_registration3.cpp)
if(Open3D_FOUND)
  target_link_libraries(bench_registration3 PRIVATE Open3D::Open3D)
  target_compile_definitions(bench_registration3 PRIVATE ORVANE_WITH_OPEN3D=1)
endif()
