# Global fusion of a simulated 300-frame orbit with the engine's defaults: time, peak memory,
# distance of the fused cloud to the true surface and final pose error.
orvane_add_bench(bench_global LIBS rir_depthseq rir_registration rir_cloud rir_foundation
                 orvane_scanner_sim SOURCES bench_global.cpp)
