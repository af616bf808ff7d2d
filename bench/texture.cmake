orvane_add_bench(bench_texture LIBS rir_texture SOURCES bench_texture.cpp)
