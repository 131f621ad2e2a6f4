# Demonstration and self-test programs of the monitoring subsystem.
nv_add_test(commons_monitoring_demos_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/DemoPrograms_test.cpp
  LIBS qv_monitoring
  DEPENDS_ON CircularListInt CircularListIntAutoDelete TestLoadMonitorableThread
             TestMonitorableThreads)
