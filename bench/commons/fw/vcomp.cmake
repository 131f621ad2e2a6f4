# Web controls: a page of twenty controls against appending the same bytes.
add_executable(bench_fw_vcomp ${CMAKE_CURRENT_LIST_DIR}/vcomp_bench.cpp
               ${CMAKE_SOURCE_DIR}/tests/support/FakeContainer.h)
target_include_directories(bench_fw_vcomp PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(bench_fw_vcomp PRIVATE qv_fwcomp qv_fw qv_commons benchmark::benchmark)
