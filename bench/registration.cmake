# Pairwise ICP side by side with Open3D's point-to-plane ICP on simulated-scanner frames, and
# marker alignment by count.
find_package(Open3D QUIET)
orvane_add_bench(bench_registration LIBS rir_registration rir_cloud rir_foundation rir_testsupport
                 orvane_scanner_sim SOURCES bench_registration.cpp)
if(Open3D_FOUND)
  target_link_libraries(bench_registration PRIVATE Open3D::Open3D)
  target_compile_definitions(bench_registration PRIVATE ORVANE_WITH_OPEN3D=1)
endif()
