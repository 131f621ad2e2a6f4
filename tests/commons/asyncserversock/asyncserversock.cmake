# Asynchronous server, delimiter adapter and their exercisers (loopback only).
nv_add_test(commons_DelimiterSplitter_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/DelimiterSplitter_test.cpp LIBS qv_sockets TIMEOUT 120)
nv_add_test(commons_AsyncServer_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/AsyncServer_test.cpp ${CMAKE_CURRENT_LIST_DIR}/AsyncServerTestSupport.h LIBS qv_sockets TSAN TIMEOUT 180)
# Lowers the process's descriptor limit: a program of its own (it runs in the TSan build).
nv_add_test(commons_AsyncServerLimits_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/AsyncServerLimits_test.cpp ${CMAKE_CURRENT_LIST_DIR}/AsyncServerTestSupport.h LIBS qv_sockets TSAN TIMEOUT 60)
nv_add_test(commons_BufferedIncoming_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/BufferedIncoming_test.cpp ${CMAKE_CURRENT_LIST_DIR}/AsyncServerTestSupport.h LIBS qv_sockets TSAN TIMEOUT 120)
# The exercisers as child processes (programs are not built under TSan).
if(NOT NV_SANITIZE STREQUAL "thread")
  nv_add_test(commons_AsyncExercisers_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/Exercisers_test.cpp
    LIBS qv_commons LABELS e2e DEPENDS_ON TestAsyncServerSock TestAsyncServerSockWithBuffer
    TIMEOUT 120)
endif()
