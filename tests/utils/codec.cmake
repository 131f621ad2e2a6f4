nv_add_test(utils_ByteArrayData_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ByteArrayData_test.cpp
  LIBS nv_codec)
if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/BYTES_test.cpp)
  nv_add_test(utils_BYTES_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/BYTES_test.cpp
    LIBS nv_codec)
endif()
