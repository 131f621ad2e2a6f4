nv_add_test(crng_identifiers_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Identifiers_test.cpp
  LIBS nv_crypto)
nv_add_test(crng_data_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CrngData_test.cpp
  LIBS nv_crypto)
