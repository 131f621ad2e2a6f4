# Byte accounting, tracked objects and the reclamation kicker.
nv_add_test(commons_memmgr_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/MemoryCounters_test.cpp
  LIBS qv_monitoring)
