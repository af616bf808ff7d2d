# Model exports and cloud transforms beside Open3D's writers and transform.
find_package(Open3D QUIET)
if(Open3D_FOUND)
  orvane_add_bench(bench_modelio LIBS qn_modelio Open3D::Open3D SOURCES bench_modelio.cpp)
else()
  message(STATUS "Open3D not found: bench_modelio is not built")
endif()
