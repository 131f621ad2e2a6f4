# Process monitor: the process executor and its stream drains, the SMTP transport with its
# message builder, the e-mail sender, and the monitor that reads the thread status file.
nv_add_library(qv_processmonitor
  SOURCES
  processexecutor/qvAsyncInputStreamReadCacher.h
  processexecutor/qvAsyncInputStreamReadCacher.cpp
  processexecutor/qvProcessExecutor.h
  processexecutor/qvProcessExecutor.cpp
  LIBS qv_monitoring qv_commons CURL::libcurl)

nv_add_program(TestProcessExecutor
  SOURCES processexecutor/TestProcessExecutorMain.cpp LIBS qv_processmonitor)
