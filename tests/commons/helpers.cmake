# String helpers, files, system properties and the properties-file codec.
nv_add_test(commons_SystemProperties_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SystemProperties_test.cpp
  LIBS qv_commons TSAN)
nv_add_test(commons_PropertiesCodec_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/PropertiesCodec_test.cpp
  LIBS qv_commons)
nv_add_test(commons_Strings_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Strings_test.cpp
  LIBS qv_commons)
nv_add_test(commons_Files_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Files_test.cpp
  LIBS qv_commons TSAN)
