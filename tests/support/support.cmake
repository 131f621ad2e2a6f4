# Helpers shared by the tests of several folders: temporary directories, whole-file and env-file
# readers, child processes and program runs, loopback ports and tools, runs as an unprivileged
# user, log and diagnostics captures, time-zone and locale set-ups, bounded waits, hex bytes, the
# identity-file directory, the PostgreSQL server, the SMTP sinks, the loopback platform, a mock
# of the connection interface, an in-memory web container and the circular lists' dumps. Everything in namespace norvane::testsupport. The headers that
# reach a library are compiled by their users, which link it. Every test links this library.
nv_sources(nv_test_support_files
           ChildProcess.h ChildProcess.cpp ChildRun.h DebugLinesOn.h DevPlatformProcess.h
           DiagnosticsCapture.h EnvFile.h FakeContainer.h Fifo.h FileClosedWatch.h Files.h Files.cpp HexBytes.h
           KsTestDir.h
           LocaleZone.h LogCapture.h Loopback.h Loopback.cpp LoopbackTools.h MockConnection.h
           PgTestServer.h PlatformFixture.h ProcessLocale.h SelfTestDumps.h Settings.h SmtpSink.h TempDir.h
           TempDir.cpp
           Unprivileged.h Unprivileged.cpp WaitHelpers.h)
nv_check_files("Test support" ${nv_test_support_files})
add_library(nv_test_support STATIC ${nv_test_support_files})
target_include_directories(nv_test_support PUBLIC ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(nv_test_support PUBLIC qv_base Threads::Threads)

nv_add_test(support_childprocess_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ChildProcess_test.cpp
  TSAN)
