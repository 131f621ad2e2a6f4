# Firebird 3 for the db tests: fixture "fb_embedded" (a database for the embedded engine) and
# fixture "fb_server" (a server on loopback with its own configuration and security database).
# Tests of one database take its RESOURCE_LOCK: their cases share tables and DDL.
# Both write their env files into ${CMAKE_BINARY_DIR}/fb_server (see FbTestServer.h).
if(TARGET qv_sqlfb)
  set(nv_fb_script ${CMAKE_CURRENT_LIST_DIR}/fb_server.sh)
  set(nv_fb_state ${CMAKE_BINARY_DIR}/fb_server)
  add_test(NAME fb_embedded.start COMMAND ${nv_fb_script} embedded ${nv_fb_state})
  set_tests_properties(fb_embedded.start PROPERTIES FIXTURES_SETUP fb_embedded LABELS db
                       TIMEOUT 60)
  add_test(NAME fb_server.start COMMAND ${nv_fb_script} server ${nv_fb_state})
  set_tests_properties(fb_server.start PROPERTIES FIXTURES_SETUP fb_server LABELS db TIMEOUT 60)
  add_test(NAME fb_server.stop COMMAND ${nv_fb_script} stop ${nv_fb_state})
  set_tests_properties(fb_server.stop PROPERTIES FIXTURES_CLEANUP "fb_embedded;fb_server"
                       LABELS db TIMEOUT 60)

  nv_add_test(sqllib_fb_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/FbDriver_test.cpp ${CMAKE_CURRENT_LIST_DIR}/FbTestServer.h
    LIBS qv_sqlfb qv_sqllib qv_commons
    LABELS db
    RESOURCE_LOCK fb_embedded_db
    FIXTURES fb_embedded)
  nv_add_test(sqllib_fb_remote_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/FbRemote_test.cpp ${CMAKE_CURRENT_LIST_DIR}/FbTestServer.h
    LIBS qv_sqlfb qv_sqllib qv_commons
    LABELS db
    RESOURCE_LOCK fb_server_db
    FIXTURES fb_server)
endif()

# The SQL runner on embedded Firebird.
if(TARGET qv_sqlfb AND TARGET qvTargettedSqlRunner)
  nv_add_test(sqllib_runner_fb_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/SqlRunnerFb_test.cpp ${CMAKE_CURRENT_LIST_DIR}/FbTestServer.h ${CMAKE_CURRENT_LIST_DIR}/SqlRunnerRun.h
    LIBS qv_sqlfb qv_sqllib qv_commons
    LABELS db
    DEPENDS_ON qvTargettedSqlRunner
    RESOURCE_LOCK fb_embedded_db
    FIXTURES fb_embedded)
  if(TARGET sqllib_runner_fb_test)
    target_compile_definitions(sqllib_runner_fb_test
                               PRIVATE NV_SQL_RUNNER="$<TARGET_FILE:qvTargettedSqlRunner>")
  endif()
endif()
