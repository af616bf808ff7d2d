# The engine's set-up, frame hand-over, preload conversion, dropped frames at scanner rates
# and teardown, on simulated-scanner frames.
orvane_add_bench(bench_slam_engine LIBS qn_slam orvane_scanner_sim SOURCES bench_slam_engine.cpp)
