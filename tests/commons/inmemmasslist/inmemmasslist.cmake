# Sharded list of 64-bit integers, its console and load test.
nv_add_test(commons_inmemmasslist_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/IMMLIndexedLong_test.cpp
  LIBS qv_formats)
