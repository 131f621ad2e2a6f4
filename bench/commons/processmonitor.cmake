# Process executor: a command that does nothing and 100 MB of child output, each beside the bare
# posix_spawn + waitpid (and read into a vector) peer.
add_executable(bench_commons_processmonitor ${CMAKE_CURRENT_LIST_DIR}/processmonitor_bench.cpp)
target_link_libraries(bench_commons_processmonitor PRIVATE qv_processmonitor benchmark::benchmark)
