# Query object, typed getters, one-shot helpers, builders, sequences, long texts, cached
# results, record locks and keyword search on the real PostgreSQL (fixture pg_server of pg.cmake).
if(PostgreSQL_FOUND AND TARGET qv_sqlfb)
  nv_add_test(sqllib_pg_query_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/SqlQuery_test.cpp ${CMAKE_CURRENT_LIST_DIR}/FbTestServer.h
    LIBS qv_sqlpg qv_sqlfb qv_sqllib qv_commons
    LABELS db
    FIXTURES pg_server
    TSAN)
  if(TARGET sqllib_pg_query_test)
    target_compile_definitions(sqllib_pg_query_test PRIVATE NV_QUERY_ON_POSTGRES)
  endif()
endif()

# The same cases on the embedded Firebird 3 database (fixture fb_embedded of fb.cmake).
if(PostgreSQL_FOUND AND TARGET qv_sqlfb)
  nv_add_test(sqllib_fb_query_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/SqlQuery_test.cpp ${CMAKE_CURRENT_LIST_DIR}/FbTestServer.h
    LIBS qv_sqlpg qv_sqlfb qv_sqllib qv_commons
    LABELS db
    RESOURCE_LOCK fb_embedded_db
    FIXTURES fb_embedded)
  if(TARGET sqllib_fb_query_test)
    target_compile_definitions(sqllib_fb_query_test PRIVATE NV_QUERY_ON_FIREBIRD)
  endif()
endif()
