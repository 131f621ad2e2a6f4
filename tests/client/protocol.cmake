# Packet catalogue, signed message and delivery report, connection configuration store.
nv_add_test(client_packets_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Packets_test.cpp ${CMAKE_CURRENT_LIST_DIR}/ProtocolTestSupport.h LIBS nv_protocol)
nv_add_test(client_signed_packets_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SignedPackets_test.cpp ${CMAKE_CURRENT_LIST_DIR}/ProtocolTestSupport.h LIBS nv_protocol)
nv_add_test(client_connconfig_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ConnConfig_test.cpp ${CMAKE_CURRENT_LIST_DIR}/ProtocolTestSupport.h LIBS nv_protocol)
