# Web framework: background against request-thread page runs through the HTTP container,
# caption translation against a vector index, an upload of 100 empty parts.
add_executable(bench_fw_runner ${CMAKE_CURRENT_LIST_DIR}/fw_runner_bench.cpp)
target_link_libraries(bench_fw_runner PRIVATE qv_fwhttplib qv_fw qv_commons
                      PkgConfig::CPPHTTPLIB benchmark::benchmark)
