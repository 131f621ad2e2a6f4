nv_add_test(ostrel_Codec_fastpath_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Codec_fastpath_test.cpp ${CMAKE_CURRENT_LIST_DIR}/SampleNodes.h
  LIBS nv_codec)
nv_add_test(ostrel_FieldTable_fastpath_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/FieldTable_fastpath_test.cpp ${CMAKE_CURRENT_LIST_DIR}/SampleNodes.h
  LIBS nv_codec)
