# Helpers shared by the tests: temporary directories, child processes, loopback ports, runs as an
# unprivileged user and a mock of the connection interface (the mock is a header; its users link nv_protocol). Every test links this
# library.
nv_sources(nv_test_support_files TempDir.h TempDir.cpp ChildProcess.h ChildProcess.cpp EnvFile.h Files.h Files.cpp Loopback.h LogCapture.h
           Loopback.cpp MockConnection.h Fifo.h Unprivileged.h Unprivileged.cpp)
nv_check_files("Test support" ${nv_test_support_files})
add_library(nv_test_support STATIC ${nv_test_support_files})
target_include_directories(nv_test_support PUBLIC ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(nv_test_support PUBLIC qv_base Threads::Threads)

nv_add_test(support_childprocess_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ChildProcess_test.cpp
  TSAN)
