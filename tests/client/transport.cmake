# Transport of the protocol client: TLS connector, socket thread, reconnect delay, idle timer,
# exercisers. The TLS fixture under support/ is shared with the connection's tests.
set(NV_TLS_SUPPORT ${CMAKE_CURRENT_LIST_DIR}/support/TlsTestServer.cpp)
# Programs are not built under TSan; the tests that run them skip there.
set(NV_TRANSPORT_PROGRAMS)
if(NOT NV_SANITIZE STREQUAL "thread")
  set(NV_TRANSPORT_PROGRAMS DEPENDS_ON SSLConnector)
endif()

nv_add_test(client_SSLConnector_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SSLConnector_test.cpp ${CMAKE_CURRENT_LIST_DIR}/support/Frames.h ${CMAKE_CURRENT_LIST_DIR}/support/TlsTestServer.h ${NV_TLS_SUPPORT}
  LIBS nv_protocol TSAN ${NV_TRANSPORT_PROGRAMS})
nv_add_test(client_SSLConnectorInit_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SSLConnectorInit_test.cpp ${CMAKE_CURRENT_LIST_DIR}/support/Frames.h ${CMAKE_CURRENT_LIST_DIR}/support/TlsTestServer.h ${NV_TLS_SUPPORT}
  LIBS nv_protocol)
nv_add_test(client_ReconnectDelay_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ReconnectDelay_test.cpp LIBS nv_protocol TSAN)
nv_add_test(client_IncrementingDelayTimer_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/IncrementingDelayTimer_test.cpp LIBS nv_protocol TSAN)
nv_add_test(client_FrameCutter_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/FrameCutter_test.cpp ${CMAKE_CURRENT_LIST_DIR}/support/Frames.h ${CMAKE_CURRENT_LIST_DIR}/support/TlsTestServer.h ${NV_TLS_SUPPORT} LIBS nv_protocol)
nv_add_test(client_Socketeer_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Socketeer_test.cpp ${CMAKE_CURRENT_LIST_DIR}/support/Frames.h ${CMAKE_CURRENT_LIST_DIR}/support/TlsTestServer.h ${NV_TLS_SUPPORT} LIBS nv_protocol TSAN)
nv_add_test(client_Exercisers_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Exercisers_test.cpp ${CMAKE_CURRENT_LIST_DIR}/support/Frames.h ${CMAKE_CURRENT_LIST_DIR}/support/TlsTestServer.h ${NV_TLS_SUPPORT} LIBS nv_protocol TSAN)
