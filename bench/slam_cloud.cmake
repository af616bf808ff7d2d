# The facade's point-cloud utilities (density and PCA normals) on 300,000 points, side by side
# with Open3D's nearest-neighbour distances and normal estimation.
find_package(Open3D QUIET)
if(Open3D_FOUND)
  orvane_add_bench(bench_slam_cloud LIBS qn_slam Open3D::Open3D SOURCES bench_slam_cloud.cpp)
else()
  message(STATUS "Open3D not found: bench_slam_cloud is not built")
endif()
