# Synchronous server and its exerciser (loopback only).
nv_add_test(commons_SyncServer_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SyncServer_test.cpp LIBS qv_sockets TSAN TIMEOUT 120)
# The exerciser as a child process (programs are not built under TSan).
if(NOT NV_SANITIZE STREQUAL "thread")
  nv_add_test(commons_SyncExerciser_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/Exerciser_test.cpp
    LIBS qv_commons LABELS e2e DEPENDS_ON TestSyncServerSock TIMEOUT 120)
endif()
