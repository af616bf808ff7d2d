# The scan layer's geometry facade and frame preprocessing on simulated-scanner frames, with
# Open3D's registration, normals and outlier removal side by side.
find_package(Open3D QUIET)
orvane_add_bench(bench_slam_facade LIBS qn_slam orvane_scanner_sim rir_testsupport SOURCES bench_slam_facade.cpp)
target_compile_definitions(bench_slam_facade PRIVATE
  ORVANE_TESTDATA="${PROJECT_SOURCE_DIR}/testdata")
if(Open3D_FOUND)
  target_link_libraries(bench_slam_facade PRIVATE Open3D::Open3D)
  target_compile_definitions(bench_slam_facade PRIVATE ORVANE_WITH_OPEN3D=1)
endif()
