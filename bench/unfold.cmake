# The planar overlap test on a 100 000-triangle layout, with its all-pairs check.
orvane_add_bench(bench_uv_overlap LIBS rir_unfold orvane_scanner_sim SOURCES bench_uv_overlap.cpp)
# One chart's disc maps, isometric map and unfolding with overlap splitting.
orvane_add_bench(bench_unfold LIBS rir_unfold orvane_scanner_sim SOURCES bench_unfold.cpp)
# Atlas packing (with a shelf-packing baseline) and the colour-id atlas, on one core.
orvane_add_bench(bench_uv_pack LIBS rir_unfold orvane_scanner_sim SOURCES bench_uv_pack.cpp)
# The cutting steps before unfolding: curvature, geodesics, cuts, split lines, initial split.
target_sources(bench_unfold PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/bench_unfold_cuts.cpp)
# The whole atlas on a Reconstruct output of the bumps plate and on the bumpy sphere, 1 and 2 threads.
target_sources(bench_unfold PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/bench_unfold_atlas.cpp)
target_link_libraries(bench_unfold PRIVATE rir_reconstruct)
