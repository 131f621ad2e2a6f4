# Telnet-style console over real loopback sockets, driven character by character (TSan).
nv_add_test(commons_TelnetServer_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/TelnetServer_test.cpp ${CMAKE_CURRENT_LIST_DIR}/ReceiveExpectation.h LIBS qv_telnetserver TSAN TIMEOUT 180)
# The demonstration programs as a user runs them (programs are not built under TSan).
if(NOT NV_SANITIZE STREQUAL "thread")
  nv_add_test(commons_TelnetDemos_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/TelnetDemos_test.cpp ${CMAKE_CURRENT_LIST_DIR}/ReceiveExpectation.h
    LIBS qv_commons LABELS e2e DEPENDS_ON TelnetServerApp TestApp TIMEOUT 120)
endif()
