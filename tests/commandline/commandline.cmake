nv_add_test(nv_cli_unit_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/commandline_unit_test.cpp
  LIBS nv_cli)
nv_add_test(nv_cli_program_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/norvane_program_test.cpp
  DEPENDS_ON norvane)
if(TARGET nv_cli_program_test)
  # Fallbacks for when the test environment does not name the build and source roots.
  target_compile_definitions(nv_cli_program_test PRIVATE
    NV_NORVANE_PROGRAM="$<TARGET_FILE:norvane>"
    NV_HELP_OUTPUT_FILE="${CMAKE_CURRENT_LIST_DIR}/data/help_output.txt")
endif()
nv_add_test(nv_cli_waiter_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fromtavik_test.cpp
  LIBS nv_cli
  TSAN)
nv_add_test(nv_cli_named_path_readers_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/named_path_readers_test.cpp
  LIBS nv_cli qv_fw)
