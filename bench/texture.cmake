# Texture colour ids: projection, interpolation, the graph-cut tool and the fusion types.
find_package(Open3D QUIET)
orvane_add_bench(bench_texture_ids LIBS rir_texture rir_cloud rir_foundation orvane_scanner_sim
                 SOURCES bench_texture_ids.cpp)
if(Open3D_FOUND)
  target_link_libraries(bench_texture_ids PRIVATE Open3D::Open3D)
  target_compile_definitions(bench_texture_ids PRIVATE ORVANE_WITH_OPEN3D=1)
endif()
# Texture images and seam levelling.
orvane_add_bench(bench_texture LIBS rir_texture SOURCES bench_texture.cpp)
# The texture pipeline end to end on the simulated texture scene.
orvane_add_bench(bench_texture_pipeline LIBS rir_texture rir_cloud orvane_scanner_sim
                 SOURCES bench_texture_pipeline.cpp)
