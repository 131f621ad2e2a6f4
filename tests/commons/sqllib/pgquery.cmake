# Query object, typed getters, one-shot helpers, builders, sequences, long texts, cached
# results, record locks and keyword search on the real server (fixture pg_server of pg.cmake).
if(PostgreSQL_FOUND)
  nv_add_test(sqllib_pg_query_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/PgQuery_test.cpp
    LIBS qv_sqlpg qv_sqllib qv_commons
    LABELS db
    FIXTURES pg_server
    TSAN)
endif()
