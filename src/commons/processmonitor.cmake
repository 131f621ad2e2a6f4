# Process monitor: the process executor and its stream drains, the SMTP transport with its
# message builder, the e-mail sender, the monitor that reads the thread status file, and the
# self-check programs of the helper module.
nv_add_library(qv_processmonitor
  SOURCES
  emailhandler/qvEmailHandler.h
  emailhandler/qvEmailHandler.cpp
  emailhandler/qvMailMessage.h
  emailhandler/qvMailMessage.cpp
  emailhandler/qvSmtpTransport.h
  emailhandler/qvSmtpTransport.cpp
  monitorablethreadremotealerter/qvMonitorableThreadRemoteAlerter.h
  monitorablethreadremotealerter/qvMonitorableThreadRemoteAlerter.cpp
  processexecutor/qvAsyncInputStreamReadCacher.h
  processexecutor/qvAsyncInputStreamReadCacher.cpp
  processexecutor/qvProcessExecutor.h
  processexecutor/qvProcessExecutor.cpp
  test/TestqorvelComn.h
  test/TestqorvelComn.cpp
  LIBS qv_monitoring qv_commons CURL::libcurl)

nv_add_program(TestProcessExecutor
  SOURCES processexecutor/TestProcessExecutor_main.cpp LIBS qv_processmonitor)
nv_add_program(qvMonitorableThreadRemoteAlerter
  SOURCES monitorablethreadremotealerter/qvMonitorableThreadRemoteAlerter_main.cpp
  LIBS qv_processmonitor)
nv_add_program(TestqorvelComn SOURCES test/TestqorvelComn_main.cpp LIBS qv_processmonitor)
nv_add_program(TestFndComnApp SOURCES test/TestFndComnApp_main.cpp LIBS qv_commons)
nv_add_program(TestDiskSpaceUsage SOURCES test/TestDiskSpaceUsage_main.cpp LIBS qv_commons)
