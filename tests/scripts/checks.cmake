# The tree's own checks catch the faults they exist for: each case plants one in a scratch copy
# of the tree and expects one message naming the file to change.
if(NOT NV_SANITIZE STREQUAL "thread")
  add_test(NAME check_file_reads
    COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/check_file_reads_test.py ${CMAKE_SOURCE_DIR})
  set_tests_properties(check_file_reads PROPERTIES LABELS unit TIMEOUT 120)
  add_test(NAME check_layers_faults
    COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/layer_faults.py)
  add_test(NAME check_locks_faults
    COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/lock_faults.py)
  add_test(NAME readme_test_command_faults
    COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/test_command_faults.py)
  set_tests_properties(check_layers_faults check_locks_faults PROPERTIES LABELS unit TIMEOUT 300
    REQUIRED_FILES ${CMAKE_CURRENT_LIST_DIR}/faults.py)
  # README.md's list of the checks the test script runs is the script's.
  add_test(NAME readme_checks_list
    COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/checks_list.py ${CMAKE_SOURCE_DIR}/README.md
            ${CMAKE_SOURCE_DIR}/scripts/run-tests.sh)
  # The names docs/ARCHITECTURE.md's prose gives are the tree's.
  add_test(NAME architecture_names
    COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/architecture_names.py ${CMAKE_SOURCE_DIR})
  set_tests_properties(readme_test_command_faults readme_checks_list architecture_names
    PROPERTIES LABELS unit TIMEOUT 60)
endif()
