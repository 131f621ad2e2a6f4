# The connection and its session state machine against a scripted TLS peer on loopback.
nv_add_test(client_Connection_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Connection_test.cpp ${CMAKE_CURRENT_LIST_DIR}/ConnectionTestSupport.h ${CMAKE_CURRENT_LIST_DIR}/ProtocolTestSupport.h ${CMAKE_CURRENT_LIST_DIR}/support/Frames.h ${CMAKE_CURRENT_LIST_DIR}/support/TlsTestServer.h
          ${CMAKE_CURRENT_LIST_DIR}/support/TlsTestServer.cpp
  LIBS nv_protocol TSAN TIMEOUT 120)
# End to end against the loopback platform (run in process).
if(EXISTS ${CMAKE_SOURCE_DIR}/tools/devplatform/CMakeLists.txt)
  nv_add_test(client_ConnectionPlatform_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ConnectionPlatform_test.cpp ${CMAKE_CURRENT_LIST_DIR}/ConnectionTestSupport.h ${CMAKE_CURRENT_LIST_DIR}/ProtocolTestSupport.h ${CMAKE_CURRENT_LIST_DIR}/support/Frames.h ${CMAKE_CURRENT_LIST_DIR}/support/TlsTestServer.h
            ${CMAKE_CURRENT_LIST_DIR}/support/TlsTestServer.cpp
    LIBS nv_protocol nv_devplatform LABELS e2e TSAN TIMEOUT 120)
endif()
