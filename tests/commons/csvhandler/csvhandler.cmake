# CSV reader and tables.
nv_add_test(commons_csvhandler_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/qvCSVHandler_test.cpp
  LIBS qv_monitoring)
