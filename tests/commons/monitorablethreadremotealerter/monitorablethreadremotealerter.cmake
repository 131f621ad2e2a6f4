# Process monitor: checks one cycle at a time on a fixed clock, and the program end to end
# against a real SMTP sink.
nv_add_test(commons_processmonitor_checks_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/MonitorChecks_test.cpp
  LIBS qv_processmonitor LABELS e2e)

nv_add_test(commons_processmonitor_program_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/MonitorProgram_test.cpp
  LIBS qv_processmonitor LABELS e2e
  DEPENDS_ON qvMonitorableThreadRemoteAlerter qv_executor_child)
if(TARGET commons_processmonitor_program_test)
  target_compile_definitions(commons_processmonitor_program_test PRIVATE
                             QV_MONITOR_PROGRAM="$<TARGET_FILE:qvMonitorableThreadRemoteAlerter>"
                             QV_EXECUTOR_CHILD="$<TARGET_FILE:qv_executor_child>")
endif()
