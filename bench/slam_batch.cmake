# The facade's batch reconstruction of five unaligned frames of the simulated texture plate:
# time, share of each stage and distance of the mesh to the true surface, side by side with an
# Open3D pipeline (FPFH and RANSAC, pose graph, Poisson) limited to the same two threads.
find_package(Open3D QUIET)
find_package(OpenMP QUIET)
find_package(TBB QUIET)
orvane_add_bench(bench_slam_batch LIBS qn_slam orvane_scanner_sim rir_testsupport SOURCES bench_slam_batch.cpp)
if(Open3D_FOUND AND OpenMP_CXX_FOUND AND TBB_FOUND)
  target_link_libraries(bench_slam_batch PRIVATE Open3D::Open3D OpenMP::OpenMP_CXX TBB::tbb)
  target_compile_definitions(bench_slam_batch PRIVATE ORVANE_WITH_OPEN3D=1)
endif()
