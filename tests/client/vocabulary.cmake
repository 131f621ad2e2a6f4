nv_add_test(client_vocabulary_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Vocabulary_test.cpp
  LIBS nv_protocol)
