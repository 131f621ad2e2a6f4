# Helpers shared by the tests: temporary directories, whole-file and env-file readers, child
# processes, loopback ports and tools, runs as an unprivileged user, log and diagnostics captures,
# time-zone and locale set-ups, bounded waits and a mock of the connection interface (the log
# capture and the mock are headers; their users link nv_codec and nv_protocol). Every test links
# this library.
nv_sources(nv_test_support_files
           ChildProcess.h ChildProcess.cpp DebugLinesOn.h DiagnosticsCapture.h EnvFile.h Fifo.h
           Files.h Files.cpp LocaleZone.h LogCapture.h Loopback.h Loopback.cpp LoopbackTools.h
           MockConnection.h ProcessLocale.h Settings.h TempDir.h TempDir.cpp Unprivileged.h
           Unprivileged.cpp WaitHelpers.h)
nv_check_files("Test support" ${nv_test_support_files})
add_library(nv_test_support STATIC ${nv_test_support_files})
target_include_directories(nv_test_support PUBLIC ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(nv_test_support PUBLIC qv_base Threads::Threads)

nv_add_test(support_childprocess_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ChildProcess_test.cpp
  TSAN)
