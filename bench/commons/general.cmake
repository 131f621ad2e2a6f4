# HTML escaping of page text and attributes against a plain table-driven loop.
add_executable(bench_commons_general ${CMAKE_CURRENT_LIST_DIR}/general_bench.cpp)
target_link_libraries(bench_commons_general PRIVATE qv_commons benchmark::benchmark)
