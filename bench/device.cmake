# The settings store under load and the device driver's start and stop with the simulated
# scanner.
if(TARGET orvane_device)
  orvane_add_bench(bench_device LIBS orvane_device orvane_processor orvane_app_core orvane_camera_sdk
                  SOURCES bench_device.cpp)
endif()
# The preview pictures of the device frame thread.
if(TARGET orvane_device)
  orvane_add_bench(bench_frame_thread LIBS orvane_device orvane_camera_sdk SOURCES bench_frame_thread.cpp)
endif()
# From the simulated scanner's arrival report to the first preview painted (needs a display).
if(TARGET orvane_app)
  find_package(Qt5 5.15 REQUIRED COMPONENTS Widgets)
  orvane_add_bench(bench_hot_plug LIBS orvane_app orvane_app_widgets Qt5::Widgets SOURCES bench_hot_plug.cpp)
endif()
