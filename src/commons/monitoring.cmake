# Monitoring: monitorable threads and their status file, CPU-load thread, load and timing
# meters, speedometer and throttler, memory counters; with the circular lists and the CSV reader
# they use (the process monitor reads the status file with it).
nv_add_library(qv_monitoring
  SOURCES
  circularlist/CircularList.h
  circularlist/CircularList.cpp
  csvhandler/qvCSVDataHolder.h
  csvhandler/qvCSVDataHolder.cpp
  csvhandler/qvCSVDataRowHolder.h
  csvhandler/qvCSVDataRowHolder.cpp
  csvhandler/qvCSVHandler.h
  csvhandler/qvCSVHandler.cpp
  monitorablethread/TestMonitorableThread.h
  monitorablethread/TestMonitorableThread.cpp
  monitorablethread/qvMonitorableThread.h
  monitorablethread/qvMonitorableThread.cpp
  monitorablethread/qvMonitorableThreads.h
  monitorablethread/qvMonitorableThreads.cpp
  monitorablethread/qvMonitorableThreadsAlerter_File.h
  monitorablethread/qvMonitorableThreadsAlerter_File.cpp
  LIBS qv_commons)

# Self-test and demonstration programs.
nv_add_program(CircularListInt SOURCES circularlist/CircularListIntMain.cpp LIBS qv_monitoring)
nv_add_program(CircularListIntAutoDelete
  SOURCES circularlist/CircularListIntAutoDeleteMain.cpp LIBS qv_monitoring)
nv_add_program(TestMonitorableThreads
  SOURCES monitorablethread/TestMonitorableThreadsMain.cpp LIBS qv_monitoring)
