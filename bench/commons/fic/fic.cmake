# Packets written into a drop directory on tmpfs against a plain write-and-rename loop.
add_executable(bench_commons_fic ${CMAKE_CURRENT_LIST_DIR}/fic_bench.cpp)
target_link_libraries(bench_commons_fic PRIVATE qv_fic benchmark::benchmark)
