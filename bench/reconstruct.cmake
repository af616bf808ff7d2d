# Mesh reconstruction: the Poisson wrapper against a direct Open3D call, the cost breakdown of
# ReconstructMesh::Reconstruct, and Open3D's Poisson with its usual density clean-up beside it.
find_package(Open3D REQUIRED)
orvane_add_bench(bench_reconstruct LIBS rir_reconstruct orvane_scanner_sim Open3D::Open3D
                 SOURCES bench_reconstruct.cpp)
