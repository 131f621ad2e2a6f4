# Certificate reconcilers: blocking and asynchronous outbound, inbound; over a fake connection.
nv_add_test(client_CertReconcilerOutbound_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CertReconcilerOutbound_test.cpp ${CMAKE_CURRENT_LIST_DIR}/CertReconcilerFake_test.h ${CMAKE_CURRENT_LIST_DIR}/ProtocolTestSupport.h LIBS nv_protocol TSAN)
nv_add_test(client_CertReconcilerInbound_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CertReconcilerInbound_test.cpp ${CMAKE_CURRENT_LIST_DIR}/CertReconcilerFake_test.h ${CMAKE_CURRENT_LIST_DIR}/ProtocolTestSupport.h LIBS nv_protocol TSAN)
nv_add_test(client_CertReconcilerOutboundAsync_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CertReconcilerOutboundAsync_test.cpp ${CMAKE_CURRENT_LIST_DIR}/CertReconcilerFake_test.h ${CMAKE_CURRENT_LIST_DIR}/ProtocolTestSupport.h LIBS nv_protocol TSAN)
nv_add_test(client_ReconcilerLoop_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ReconcilerLoop_test.cpp LIBS nv_protocol)
