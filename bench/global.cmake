# Global fusion of a simulated 300-frame orbit with the engine's defaults: time, peak memory,
# distance of the fused cloud to the true surface and final pose error; side by side with
# Open3D's multiway registration and TSDF integration, limited to the same two threads.
find_package(Open3D QUIET)
find_package(OpenMP QUIET)
find_package(TBB QUIET)
orvane_add_bench(bench_global LIBS rir_depthseq rir_registration rir_cloud rir_foundation rir_testsupport
                 orvane_scanner_sim SOURCES bench_global.cpp)
if(Open3D_FOUND AND OpenMP_CXX_FOUND AND TBB_FOUND)
  target_link_libraries(bench_global PRIVATE Open3D::Open3D OpenMP::OpenMP_CXX TBB::tbb)
  target_compile_definitions(bench_global PRIVATE ORVANE_WITH_OPEN3D=1)
endif()
