# Drop-directory channel: packet bytes, files, scans, and 10,000 packets over two channels
# and an extra writer on one directory (TSan).
nv_add_test(commons_FIC_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/FIC_test.cpp LIBS qv_fic TSAN TIMEOUT 180)
# The exerciser as a user runs it (programs are not built under TSan).
if(NOT NV_SANITIZE STREQUAL "thread")
  nv_add_test(commons_TestFIC_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/TestFIC_test.cpp
    LIBS qv_fic LABELS e2e DEPENDS_ON TestFIC TIMEOUT 60)
endif()
