# Sharded list of 64-bit integers, its console and load test.
nv_add_test(commons_inmemmasslist_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/IMMLIndexedLong_test.cpp
  LIBS qv_formats)

if(NOT NV_SANITIZE STREQUAL "thread")
  nv_add_test(commons_immlconsole_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/TestIMMLIndexedLong_test.cpp
    LIBS PkgConfig::RE2
    LABELS e2e
    DEPENDS_ON TestIMMLIndexedLong)
  target_compile_definitions(commons_immlconsole_test PRIVATE
    NV_TESTIMMLINDEXEDLONG="$<TARGET_FILE:TestIMMLIndexedLong>")
endif()
