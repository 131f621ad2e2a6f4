# Vuvi document model, text format and exerciser.
nv_add_test(commons_vuvi_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/VuviObject_test.cpp ${CMAKE_CURRENT_LIST_DIR}/VuviDocument_test.cpp
  LIBS qv_formats)

if(NOT NV_SANITIZE STREQUAL "thread")
  nv_add_test(commons_vuvi_exerciser_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/VuviTest_test.cpp
    LIBS qv_commons
    LABELS e2e
    DEPENDS_ON VuviTest)
  target_compile_definitions(commons_vuvi_exerciser_test PRIVATE
    NV_VUVITEST="$<TARGET_FILE:VuviTest>")
endif()
