# Monitoring: monitorable threads and their status file, CPU-load thread, load and timing
# meters, speedometer and throttler, memory counters; with the circular lists and the CSV reader
# they use (the process monitor reads the status file with it).
nv_add_library(qv_monitoring
  SOURCES
  MonitoringSupport.h
  RunningAverager.h
  RunningAverager.cpp
  RunningLoadAverager.h
  RunningLoadAverager.cpp
  TimexAverage.h
  TimexAverage.cpp
  TimexCumul.h
  TimexCumul.cpp
  circularlist/CircularList.h
  circularlist/CircularList.cpp
  cpumonitorablethread/LoadMonitorableThread.h
  cpumonitorablethread/LoadMonitorableThread.cpp
  csvhandler/qvCSVDataHolder.h
  csvhandler/qvCSVDataHolder.cpp
  csvhandler/qvCSVDataRowHolder.h
  csvhandler/qvCSVDataRowHolder.cpp
  csvhandler/qvCSVHandler.h
  csvhandler/qvCSVHandler.cpp
  memmgr/GCKicker.h
  memmgr/GCKicker.cpp
  memmgr/MemTrackableObject.h
  memmgr/MemTrackableObject.cpp
  memmgr/MemoryCounter.h
  memmgr/MemoryCounter.cpp
  monitorablethread/TestMonitorableThread.h
  monitorablethread/TestMonitorableThread.cpp
  monitorablethread/qvMonitorableThread.h
  monitorablethread/qvMonitorableThread.cpp
  monitorablethread/qvMonitorableThreads.h
  monitorablethread/qvMonitorableThreads.cpp
  monitorablethread/qvMonitorableThreadsAlerter_File.h
  monitorablethread/qvMonitorableThreadsAlerter_File.cpp
  speedometer/Speedometer2.h
  speedometer/Speedometer2.cpp
  speedometer/TestSpeedometer.h
  speedometer/TestSpeedometer.cpp
  speedometer/ThroughputThrottler.h
  speedometer/ThroughputThrottler.cpp
  LIBS qv_commons)

# Self-test and demonstration programs.
nv_add_program(CircularListInt SOURCES circularlist/CircularListInt_main.cpp LIBS qv_monitoring)
nv_add_program(CircularListIntAutoDelete
  SOURCES circularlist/CircularListIntAutoDelete_main.cpp LIBS qv_monitoring)
nv_add_program(TestMonitorableThreads
  SOURCES monitorablethread/TestMonitorableThreads_main.cpp LIBS qv_monitoring)
nv_add_program(TestLoadMonitorableThread
  SOURCES cpumonitorablethread/TestLoadMonitorableThread_main.cpp LIBS qv_monitoring)
nv_add_program(RunningLoadAverager SOURCES RunningLoadAverager_main.cpp LIBS qv_monitoring)
nv_add_program(RunningAverager SOURCES RunningAverager_main.cpp LIBS qv_monitoring)
nv_add_program(TimexCumul SOURCES TimexCumul_main.cpp LIBS qv_monitoring)
nv_add_program(TestSpeedometer SOURCES speedometer/TestSpeedometer_main.cpp LIBS qv_monitoring)
