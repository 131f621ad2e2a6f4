# Progress tracker, runners, the runner handler and its wait page (threaded: TSan too).
nv_add_test(commons_fw_runner_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fw_runner_test.cpp
  LIBS qv_fw qv_commons
  LABELS unit TSAN)
