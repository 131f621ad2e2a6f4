nv_add_test(nv_cli_runs_unit_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/runs_unit_test.cpp ${CMAKE_CURRENT_LIST_DIR}/support/FakeConnection.h
  LIBS nv_cli)
nv_add_test(nv_cli_runs_e2e_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/runs_e2e_test.cpp
  LIBS nv_cli nv_devplatform
  LABELS e2e
  RESOURCE_LOCK port4433
  DEPENDS_ON norvane)
