# Texture colour ids: projection, interpolation, the graph-cut tool and the fusion types.
find_package(Open3D QUIET)
orvane_add_bench(bench_texture LIBS rir_texture rir_cloud rir_foundation orvane_scanner_sim
                 SOURCES bench_texture.cpp)
if(Open3D_FOUND)
  target_link_libraries(bench_texture PRIVATE Open3D::Open3D)
  target_compile_definitions(bench_texture PRIVATE ORVANE_WITH_OPEN3D=1)
endif()
