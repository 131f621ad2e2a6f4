nv_add_test(nv_cli_unit_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/commandline_unit_test.cpp
  LIBS nv_cli)
nv_add_test(nv_cli_program_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/norvane_program_test.cpp
  DEPENDS_ON norvane)
