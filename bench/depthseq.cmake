# The live-scan pipeline on simulated scanner frames: throughput, latency and pose accuracy.
orvane_add_bench(bench_depthseq LIBS rir_depthseq orvane_scanner_sim SOURCES bench_depthseq.cpp)
