# The low-memory global fusion beside the full one on the same simulated 300-frame scan, each
# run in a child process of its own for honest peak memory figures.
orvane_add_bench(bench_slam_global_low_memory LIBS qn_slam orvane_scanner_sim
                 SOURCES bench_slam_global_low_memory.cpp)
