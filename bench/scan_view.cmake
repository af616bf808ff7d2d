# The scan view, its dialogs, controls and the main window: building the view, start-up on the
# simulated scanner, notifications under load and memory, the dialogs, the controls' blocked
# time, the main window's start-up step and scanner switch (widgets and OpenGL: the bench script
# runs it under xvfb-run when there is no display).
if(TARGET orvane_app_scanview AND TARGET orvane_app_mainwindow)
  orvane_add_bench(bench_scan_view LIBS orvane_app_scanview orvane_app_dialogs orvane_app_mainwindow
                   orvane_camera_sdk SOURCES bench_scan_view.cpp bench_scan_view_dialogs.cpp
                   bench_scan_view_controls.cpp)
  # The loopback update server of the start-up figure with a slow update check.
  target_link_libraries(bench_scan_view PRIVATE orvane_support_testsupport)
endif()

# A whole scan through the main window's buttons on the object profile, with the real engine
# and 3D view; the driver is the end-to-end test's.
if(TARGET orvane_app_mainwindow AND TARGET orvane_app_startup AND TARGET orvane_headless)
  orvane_add_bench(bench_ui_scan LIBS orvane_app_mainwindow orvane_app_startup orvane_headless
                   orvane_camera_sdk
                   SOURCES bench_ui_scan.cpp
                   ${PROJECT_SOURCE_DIR}/app/mainwindow/tests/scan/UiScan.cpp)
  target_compile_definitions(bench_ui_scan PRIVATE
                             ORVANE_RESOURCES_DIR="${PROJECT_BINARY_DIR}/Resources")
  add_dependencies(bench_ui_scan orvane_translations)
endif()
