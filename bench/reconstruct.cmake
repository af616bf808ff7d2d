# Mesh denoising on the bumpy object (about 1 000 000 triangles) and a noisy cube, side by
# side with Open3D's Taubin smoothing on the same meshes.
find_package(Open3D QUIET)
orvane_add_bench(bench_consolidate_mesh LIBS rir_reconstruct rir_foundation orvane_scanner_sim
                 SOURCES bench_consolidate_mesh.cpp)
if(Open3D_FOUND)
  target_link_libraries(bench_consolidate_mesh PRIVATE Open3D::Open3D)
  target_compile_definitions(bench_consolidate_mesh PRIVATE ORVANE_WITH_OPEN3D=1)
endif()
