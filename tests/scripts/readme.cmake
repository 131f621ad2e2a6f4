# The README as a user reads it: its usage examples give the output it shows, and its first
# command's job (scripts/demo.sh) runs, both against the built programs and the loopback
# platform on port 4433.
if(TARGET norvane AND TARGET norvane-devplatform)
  add_test(NAME readme_examples
    COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/readme_examples.py
            ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_BINARY_DIR})
  add_test(NAME readme_demo
    COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/demo.sh --programs ${CMAKE_BINARY_DIR})
  set_tests_properties(readme_examples readme_demo PROPERTIES
    LABELS e2e TIMEOUT 300 RESOURCE_LOCK port4433)
endif()
# tests/README.md's ctest commands select what their comments say (the whole suite's names are
# only there outside the TSan build).
if(NOT NV_SANITIZE STREQUAL "thread")
  add_test(NAME readme_test_commands
    COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/test_commands.py
            ${CMAKE_SOURCE_DIR}/tests/README.md ${CMAKE_BINARY_DIR})
  set_tests_properties(readme_test_commands PROPERTIES LABELS unit TIMEOUT 120)
endif()
