nv_add_test(ks_sqllite_provider_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SQLLiteDataProvider_test.cpp
  LIBS nv_protocol)
nv_add_test(ks_counter_threads_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CounterThreads_test.cpp
  LIBS nv_protocol TSAN)
