# The scan view: building it, start-up on the simulated scanner, notifications under load and
# memory, and its dialogs (widgets and OpenGL: the bench script runs it under xvfb-run when
# there is no display).
if(TARGET orvane_app)
  orvane_add_bench(bench_scan_view LIBS orvane_app orvane_app_dialogs orvane_camera_sdk
                   SOURCES bench_scan_view.cpp bench_scan_view_dialogs.cpp)
endif()
