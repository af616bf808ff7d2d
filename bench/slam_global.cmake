# The engine after a scan: global fusion, meshing and texturing of a simulated 300-frame orbit
# scanned through the engine, beside a plain-loop peer, the bare batch object and Open3D's TSDF.
find_package(Open3D QUIET)
orvane_add_bench(bench_slam_global LIBS qn_slam orvane_scanner_sim rir_reconstruct rir_testsupport
                 SOURCES bench_slam_global.cpp)
if(Open3D_FOUND)
  target_link_libraries(bench_slam_global PRIVATE Open3D::Open3D)
  target_compile_definitions(bench_slam_global PRIVATE ORVANE_WITH_OPEN3D=1)
endif()
