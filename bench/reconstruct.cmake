# Mesh denoising on the bumpy object (about 1 000 000 triangles) and a noisy cube, side by
# side with Open3D's Taubin smoothing on the same meshes.
find_package(Open3D QUIET)
orvane_add_bench(bench_consolidate_mesh LIBS rir_reconstruct rir_foundation orvane_scanner_sim
                 SOURCES bench_consolidate_mesh.cpp)
if(Open3D_FOUND)
  target_link_libraries(bench_consolidate_mesh PRIVATE Open3D::Open3D)
  target_compile_definitions(bench_consolidate_mesh PRIVATE ORVANE_WITH_OPEN3D=1)
endif()

# Sliver repair, the triangulation of one hole (with Open3D's FillHoles on the same loops)
# and the flat fill of many holes.
orvane_add_bench(bench_mesh_repair LIBS rir_reconstruct rir_foundation orvane_scanner_sim
                 SOURCES bench_mesh_repair.cpp)
if(Open3D_FOUND)
  target_link_libraries(bench_mesh_repair PRIVATE Open3D::Open3D)
  target_compile_definitions(bench_mesh_repair PRIVATE ORVANE_WITH_OPEN3D=1)
endif()
