nv_add_test(log2_Log_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Log_test.cpp
  LIBS nv_codec
  TSAN)

nv_add_test(log2_PacketLog_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/PacketLog_test.cpp
  LIBS nv_codec
  TSAN)
