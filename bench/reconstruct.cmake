# Mesh denoising on the bumpy object and a noisy cube beside Open3D's Taubin smoothing;
# sliver repair, the one-hole triangulation beside Open3D's FillHoles, and the fill of many
# holes.
find_package(Open3D QUIET)
foreach(name bench_consolidate_mesh bench_mesh_repair)
  orvane_add_bench(${name} LIBS rir_reconstruct rir_foundation orvane_scanner_sim
                   SOURCES ${name}.cpp)
  if(Open3D_FOUND)
    target_link_libraries(${name} PRIVATE Open3D::Open3D)
    target_compile_definitions(${name} PRIVATE ORVANE_WITH_OPEN3D=1)
  endif()
endforeach()
# Mesh reconstruction: the Poisson wrapper against a direct Open3D call, the cost breakdown of
# ReconstructMesh::Reconstruct, and Open3D's Poisson with its usual density clean-up beside it.
if(Open3D_FOUND)
  orvane_add_bench(bench_reconstruct LIBS rir_reconstruct orvane_scanner_sim Open3D::Open3D
                   SOURCES bench_reconstruct.cpp)
endif()
# Mesh optimisation: the point-to-triangle distance beside the textbook region routine, the
# edge-flip sweeps and the centroidal Voronoi relaxation on jittered height fields.
orvane_add_bench(bench_mesh_optimise LIBS rir_reconstruct rir_foundation orvane_scanner_sim
                 SOURCES bench_mesh_optimise.cpp)
# Refined hole filling beside Open3D's FillHoles, the smooth vertex filter, and the planar
# Delaunay triangulator beside OpenCV's Subdiv2D.
orvane_add_bench(bench_hole_refine LIBS rir_reconstruct rir_cloud rir_foundation orvane_scanner_sim
                 SOURCES bench_hole_refine.cpp)
if(Open3D_FOUND)
  target_link_libraries(bench_hole_refine PRIVATE Open3D::Open3D)
  target_compile_definitions(bench_hole_refine PRIVATE ORVANE_WITH_OPEN3D=1)
endif()
find_package(OpenCV QUIET COMPONENTS core imgproc)
if(OpenCV_FOUND)
  target_link_libraries(bench_hole_refine PRIVATE opencv_core opencv_imgproc)
  target_include_directories(bench_hole_refine PRIVATE ${OpenCV_INCLUDE_DIRS})
  target_compile_definitions(bench_hole_refine PRIVATE ORVANE_WITH_OPENCV=1)
endif()
