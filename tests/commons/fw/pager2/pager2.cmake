# The index-based pager: pages, rows, window, clicks and outside page numbers.
nv_add_test(commons_fw_pager2_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pager2_test.cpp
  LIBS qv_fwpager qv_fwcomp qv_fw qv_commons)
