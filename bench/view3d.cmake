# The 3D view: frames on demand, preview updates and model loading (draws with OpenGL; the
# bench script runs it under xvfb-run when there is no display).
if(TARGET orvane_view3d)
  orvane_add_bench(bench_view3d LIBS orvane_view3d SOURCES bench_view3d.cpp)
endif()
