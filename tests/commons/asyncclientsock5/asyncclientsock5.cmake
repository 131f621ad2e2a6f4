# Reconnecting client socket (loopback only).
nv_add_test(commons_AsyncClientSock5_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/AsyncClientSock5_test.cpp LIBS qv_sockets TSAN TIMEOUT 120)
