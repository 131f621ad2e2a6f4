# Monitoring: heartbeats, status rows, CSV parsing (peer: libcsv), meters, speedometer and
# throttler against a std::mutex around the same arithmetic, and the throttler's accuracy.
find_library(NV_LIBCSV csv REQUIRED)
add_executable(bench_commons_monitoring ${CMAKE_CURRENT_LIST_DIR}/monitoring_bench.cpp)
target_link_libraries(bench_commons_monitoring PRIVATE qv_monitoring benchmark::benchmark
                      ${NV_LIBCSV})
