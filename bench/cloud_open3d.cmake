# Normal estimation and grid sampling side by side with Open3D on the same synthetic frame.
find_package(Open3D QUIET)
if(Open3D_FOUND)
  orvane_add_bench(bench_cloud_open3d LIBS rir_cloud Open3D::Open3D SOURCES bench_cloud_open3d.cpp)
else()
  message(STATUS "Open3D not found: bench_cloud_open3d is not built")
endif()
