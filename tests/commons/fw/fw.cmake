# Web framework over a fake container; the HTTP container on loopback.
nv_add_test(commons_fw_core_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fw_core_test.cpp
  LIBS qv_fw qv_commons)
nv_add_test(commons_fw_http_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fw_http_test.cpp
  LIBS qv_fwhttplib qv_fw qv_commons
  LABELS e2e TSAN)
