# Monitorable threads, their registry and the thread status file.
nv_add_test(commons_monitorablethread_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/MonitorableThreads_test.cpp
  LIBS qv_monitoring TSAN)

nv_add_test(commons_monitorablethread_churn_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/MonitorableThreadsChurn_test.cpp
  LIBS qv_monitoring TSAN)
