# UTF-8 decoding in both stacks: code point counting (one U+FFFD per bad byte) and the byte
# helpers' repair and check (one U+FFFD per maximal ill-formed subpart).
add_executable(bench_commons_utf8 ${CMAKE_CURRENT_LIST_DIR}/utf8_bench.cpp)
target_link_libraries(bench_commons_utf8 PRIVATE qv_commons nv_codec benchmark::benchmark)
