# Named counting locks: tables of holders, limits and waits, and many threads (TSan).
nv_add_test(commons_RequestSerializer_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RequestSerializer_test.cpp
  LIBS qv_requestserializer TSAN TIMEOUT 120)
