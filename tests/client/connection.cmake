# The connection and its session state machine against a scripted TLS peer on loopback.
nv_add_test(Connection_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Connection_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/support/TlsTestServer.cpp
  LIBS nv_protocol TSAN TIMEOUT 120)
