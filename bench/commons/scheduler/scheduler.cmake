# One scheduler pass over 10,000 daily times against a plain localtime_r/mktime loop.
add_executable(bench_commons_scheduler ${CMAKE_CURRENT_LIST_DIR}/scheduler_bench.cpp
               ${CMAKE_SOURCE_DIR}/bench/commons/BerlinZone.h)
target_link_libraries(bench_commons_scheduler PRIVATE qv_scheduler benchmark::benchmark)
