# Web framework over a fake container; the HTTP container on loopback.
nv_add_test(commons_fw_core_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fw_core_test.cpp
  LIBS qv_fw qv_commons)
nv_add_test(commons_fw_http_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fw_http_test.cpp
  LIBS qv_fwhttplib qv_fw qv_commons
  LABELS e2e TSAN)
# The session table's choice of what gives way when it is full.
nv_add_test(commons_fw_session_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fw_session_test.cpp
  LIBS qv_fwhttplib qv_fw qv_commons)
# Each key of the web server's settings reaches the server's options.
nv_add_test(commons_fw_server_settings_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fw_server_settings_test.cpp
  LIBS qv_fwhttplib qv_fw qv_commons)
