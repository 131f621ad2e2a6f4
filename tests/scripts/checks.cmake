# The source checks of scripts/ catch what they are for: a planted fault fails them.
add_test(NAME check_file_reads
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/check_file_reads_test.py ${CMAKE_SOURCE_DIR})
set_tests_properties(check_file_reads PROPERTIES LABELS unit TIMEOUT 120)
