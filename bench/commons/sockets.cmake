# Servers, delimiter reader and reconnecting client against plain-socket peers on loopback.
add_executable(bench_commons_sockets ${CMAKE_CURRENT_LIST_DIR}/sockets_bench.cpp)
target_link_libraries(bench_commons_sockets PRIVATE qv_sockets benchmark::benchmark)
