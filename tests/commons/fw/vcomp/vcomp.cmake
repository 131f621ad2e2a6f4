# Web controls: golden markup, read-back and validation over the in-memory container.
nv_add_test(commons_fw_vcomp_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/vcomp_test.cpp ${CMAKE_CURRENT_LIST_DIR}/ControlRequest.h
  LIBS qv_fwcomp qv_fw qv_commons
  TSAN)
# Choosers, links, submit links, submit buttons and push buttons: golden markup and read-back.
nv_add_test(commons_fw_vcomp_controls2_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/controls2_test.cpp ${CMAKE_CURRENT_LIST_DIR}/ControlRequest.h
  LIBS qv_fwcomp qv_fw qv_commons)
# Query columns into text boxes, request text boxes into update builders, rows into list
# options, on the real server (fixture pg_server of tests/commons/sqllib/pg.cmake).
if(PostgreSQL_FOUND)
  nv_add_test(commons_fw_vcomp_sqlwebforms_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/sqlwebforms_test.cpp
    LIBS qv_fwsql qv_fwcomp qv_fw qv_sqlpg qv_sqllib qv_commons
    LABELS db
    FIXTURES pg_server)
endif()
