# Login state and rights, the current user and owner filter, the view data holder.
nv_add_test(commons_fw_security_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fw_security_test.cpp
  LIBS qv_fw qv_commons ICU::i18n
  LABELS unit)
