# File upload and the login's new session id, through the HTTP container on loopback.
nv_add_test(commons_fw_upload_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fw_upload_test.cpp
  LIBS qv_fwhttplib qv_fw qv_commons OpenSSL::Crypto
  LABELS e2e)
