orvane_add_bench(bench_nn LIBS rir_foundation SOURCES bench_nn.cpp)
# Open3D is linked into this benchmark only, as the reference it is measured against.
find_package(Open3D QUIET)
if(Open3D_FOUND)
  target_link_libraries(bench_nn PRIVATE Open3D::Open3D)
  target_compile_definitions(bench_nn PRIVATE ORVANE_BENCH_OPEN3D=1)
else()
  message(STATUS "bench_nn: Open3D not found, the reference runs are left out")
endif()
