# SQL text helpers against libpq's escaping and plain loops: escaping, IN lists, cache lookups.
if(PostgreSQL_FOUND)
  add_executable(bench_sqllib_text ${CMAKE_CURRENT_LIST_DIR}/text_bench.cpp
                                ${CMAKE_CURRENT_LIST_DIR}/PgEnv.h)
  target_link_libraries(bench_sqllib_text PRIVATE qv_sqllib qv_commons benchmark::benchmark
                                                  PostgreSQL::PostgreSQL)
endif()
