# Lock and unlock over 1,000 keys, one thread and eight, against std::mutex with a map of counters.
add_executable(bench_commons_requestserializer ${CMAKE_CURRENT_LIST_DIR}/requestserializer_bench.cpp)
target_link_libraries(bench_commons_requestserializer PRIVATE qv_requestserializer benchmark::benchmark)
