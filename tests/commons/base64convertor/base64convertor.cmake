# Base64 codec and its command-line tools.
nv_add_test(commons_base64_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Base64ConvertorBinary_test.cpp
  LIBS qv_formats)

if(NOT NV_SANITIZE STREQUAL "thread")
  nv_add_test(commons_base64_tools_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/Base64Tools_test.cpp
    LIBS qv_formats
    LABELS e2e
    DEPENDS_ON Base64ToString Base64ToStringHex StringToBase64)
  target_compile_definitions(commons_base64_tools_test PRIVATE
    NV_BASE64TOSTRING="$<TARGET_FILE:Base64ToString>"
    NV_BASE64TOSTRINGHEX="$<TARGET_FILE:Base64ToStringHex>"
    NV_STRINGTOBASE64="$<TARGET_FILE:StringToBase64>")
endif()
