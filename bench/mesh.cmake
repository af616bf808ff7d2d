orvane_add_bench(bench_mesh LIBS rir_foundation SOURCES bench_mesh.cpp)
