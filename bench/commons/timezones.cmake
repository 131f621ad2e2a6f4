# Calendar fields and date text in a zone of the system's database, against ICU's own zone
# rules and the C library's localtime_r; and the first read of a zone file.
add_executable(bench_commons_timezones ${CMAKE_CURRENT_LIST_DIR}/timezones_bench.cpp
               ${CMAKE_CURRENT_LIST_DIR}/BerlinZone.h)
target_link_libraries(bench_commons_timezones PRIVATE qv_commons qv_scheduler benchmark::benchmark)
