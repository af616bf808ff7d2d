# The planar overlap test on a 100 000-triangle layout, with its all-pairs check.
orvane_add_bench(bench_uv_overlap LIBS rir_unfold orvane_scanner_sim SOURCES bench_uv_overlap.cpp)
# One chart's disc maps, isometric map and unfolding with overlap splitting.
orvane_add_bench(bench_unfold LIBS rir_unfold orvane_scanner_sim SOURCES bench_unfold.cpp)
