nv_add_test(ostrel_OstrelStream_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/OstrelStream_test.cpp
  LIBS nv_codec)
nv_add_test(ostrel_OstrelNode_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/OstrelNode_test.cpp ${CMAKE_CURRENT_LIST_DIR}/SampleNodes.h
  LIBS nv_codec)
