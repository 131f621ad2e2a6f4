# Library core: settings access, byte string growth and loading, diagnostic lines.
find_package(spdlog REQUIRED)
add_executable(bench_commons_core ${CMAKE_CURRENT_LIST_DIR}/core_bench.cpp)
target_link_libraries(bench_commons_core PRIVATE qv_commons benchmark::benchmark spdlog::spdlog)
