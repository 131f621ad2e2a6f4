# A PostgreSQL 15 server for the db and load tests: fixture "pg_server". Tests that need it say
# FIXTURES pg_server and read ${CMAKE_BINARY_DIR}/pg_server/pg.env (see tests/support/PgTestServer.h).
if(PostgreSQL_FOUND)
  add_test(NAME pg_server.start
           COMMAND ${CMAKE_CURRENT_LIST_DIR}/pg_server.sh start ${CMAKE_BINARY_DIR}/pg_server)
  set_tests_properties(pg_server.start PROPERTIES FIXTURES_SETUP pg_server LABELS "db;load"
                       TIMEOUT 120 ENVIRONMENT NV_PG_MAX_CONNECTIONS=120)
  add_test(NAME pg_server.stop
           COMMAND ${CMAKE_CURRENT_LIST_DIR}/pg_server.sh stop ${CMAKE_BINARY_DIR}/pg_server)
  set_tests_properties(pg_server.stop PROPERTIES FIXTURES_CLEANUP pg_server LABELS "db;load"
                       TIMEOUT 60)

  nv_add_test(sqllib_pg_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/PgDriver_test.cpp
    LIBS qv_sqlpg qv_sqllib qv_commons
    LABELS db
    FIXTURES pg_server)
endif()

# The command-line client links no database client library.
if(TARGET norvane)
  add_test(NAME norvane_links_no_database_client
           COMMAND sh -c "! ldd \"$0\" | grep -E 'libpq|fbclient'" $<TARGET_FILE:norvane>)
  set_tests_properties(norvane_links_no_database_client PROPERTIES LABELS unit)
endif()

# Load and fault cases (bounded): burst, trimming, restart and outage, stall and reset.
if(PostgreSQL_FOUND)
  nv_add_test(sqllib_pg_load_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/PgLoad_test.cpp ${CMAKE_CURRENT_LIST_DIR}/FaultProxy.h
    LIBS qv_sqlpg qv_sqllib qv_commons
    LABELS load
    FIXTURES pg_server
    TSAN)
endif()

# Whole BLOB values: large objects and bytea on the real server, scripted streams.
if(PostgreSQL_FOUND)
  nv_add_test(sqllib_blob_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/BlobHandler_test.cpp ${CMAKE_CURRENT_LIST_DIR}/FakeSqlDriver.h
    LIBS qv_sqlpg qv_sqllib qv_commons
    LABELS db
    RESOURCE_LOCK sqllib_pg_blobs
    FIXTURES pg_server)
endif()

# The SQL runner and the exercisers, run as child processes.
if(TARGET qvTargettedSqlRunner)
  nv_add_test(sqllib_runner_mask_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/SqlRunnerMask_test.cpp ${CMAKE_CURRENT_LIST_DIR}/SqlRunnerRun.h
    LIBS qv_sqlpg qv_sqllib qv_commons
    DEPENDS_ON qvTargettedSqlRunner)
  if(TARGET sqllib_runner_mask_test)
    target_compile_definitions(sqllib_runner_mask_test
                               PRIVATE NV_SQL_RUNNER="$<TARGET_FILE:qvTargettedSqlRunner>")
  endif()
endif()
if(TARGET qvTargettedSqlRunner AND TARGET TestPostgres AND TARGET TestQVDBLib)
  nv_add_test(sqllib_runner_pg_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/SqlRunnerPg_test.cpp ${CMAKE_CURRENT_LIST_DIR}/SqlRunnerRun.h
    LIBS qv_sqlpg qv_sqllib qv_commons
    LABELS db
    DEPENDS_ON qvTargettedSqlRunner TestPostgres TestQVDBLib
    RESOURCE_LOCK sqllib_pg_runner
    FIXTURES pg_server)
  if(TARGET sqllib_runner_pg_test)
    target_compile_definitions(sqllib_runner_pg_test
                               PRIVATE NV_SQL_RUNNER="$<TARGET_FILE:qvTargettedSqlRunner>"
                                       NV_TEST_POSTGRES="$<TARGET_FILE:TestPostgres>"
                                       NV_TEST_QVDBLIB="$<TARGET_FILE:TestQVDBLib>")
  endif()
endif()
