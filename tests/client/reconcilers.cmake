# Certificate reconcilers: blocking and asynchronous outbound, inbound; over a fake connection.
nv_add_test(CertReconcilerOutbound_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CertReconcilerOutbound_test.cpp LIBS nv_protocol TSAN)
nv_add_test(CertReconcilerInbound_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CertReconcilerInbound_test.cpp LIBS nv_protocol TSAN)
nv_add_test(CertReconcilerOutboundAsync_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CertReconcilerOutboundAsync_test.cpp LIBS nv_protocol TSAN)
