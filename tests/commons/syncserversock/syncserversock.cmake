# Synchronous server and its exerciser (loopback only).
nv_add_test(commons_SyncServer_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SyncServer_test.cpp LIBS qv_sockets TSAN TIMEOUT 120)
