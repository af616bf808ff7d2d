# The project folder on disk: cache writer, long scan memory, cache listing, reload of cached
# frames and the project file.
orvane_add_bench(bench_slam_cache LIBS qn_slam orvane_scanner_sim SOURCES bench_slam_cache.cpp)
