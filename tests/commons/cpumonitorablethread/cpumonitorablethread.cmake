# CPU-load thread.
nv_add_test(commons_cpumonitorablethread_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/LoadMonitorableThread_test.cpp
  LIBS qv_monitoring)
