nv_add_test(nv_cli_runs_unit_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/runs_unit_test.cpp
  LIBS nv_cli)
