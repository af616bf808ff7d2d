orvane_add_bench(bench_scan_utils LIBS qn_utils SOURCES bench_scan_utils.cpp)
