# The fusion sequence on simulated-scanner frames: frame intake, poll, frame clouds, stopped
# preview, store memory, and pose accuracy beside the bare registration kit.
orvane_add_bench(bench_slam_fusion LIBS qn_slam orvane_scanner_sim SOURCES bench_slam_fusion.cpp)
