# SQL layer: the getter's take-and-return cycle and SELECT 1 through the layer, with their peers.
if(TARGET qv_sqlpg)
  add_executable(bench_sqllib ${CMAKE_CURRENT_LIST_DIR}/sqllib_bench.cpp ${CMAKE_CURRENT_LIST_DIR}/PgEnv.h)
  target_link_libraries(bench_sqllib PRIVATE qv_sqlpg qv_sqllib qv_commons benchmark::benchmark)
endif()

# The SQL runner's dump of 10^6 rows against psql -X -At (hyperfine and /usr/bin/time; run by
# hand: ninja bench_sql_runner_dump).
if(TARGET qvTargettedSqlRunner)
  add_custom_target(bench_sql_runner_dump
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/runner_dump.sh $<TARGET_FILE:qvTargettedSqlRunner>
    DEPENDS qvTargettedSqlRunner
    USES_TERMINAL)
endif()
