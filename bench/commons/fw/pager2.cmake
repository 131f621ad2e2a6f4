# Pager: a page of 25,000 rows with its pager bar against appending the same bytes.
add_executable(bench_fw_pager2 ${CMAKE_CURRENT_LIST_DIR}/pager2_bench.cpp
               ${CMAKE_SOURCE_DIR}/tests/support/FakeContainer.h)
target_include_directories(bench_fw_pager2 PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(bench_fw_pager2 PRIVATE qv_fwpager qv_fwcomp qv_fw qv_commons
                      benchmark::benchmark)
