# The frame pool between two threads, and the scan processor's lock waits and stop latency
# (with the test stand-ins for the engine and the view).
if(TARGET orvane_processor_testing)
  orvane_add_bench(bench_processor LIBS orvane_processor_testing orvane_device_pool
                   SOURCES bench_processor.cpp)
endif()
