orvane_add_bench(bench_tz_sim LIBS orvane_tz_sim SOURCES bench_tz_sim.cpp)
target_compile_definitions(bench_tz_sim PRIVATE ORVANE_BENCH_DATA_DIR="${PROJECT_SOURCE_DIR}/testdata")
