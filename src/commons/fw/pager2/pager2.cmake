# The index-based pager over the web controls, and the row text of the pages it splits.
nv_add_library(qv_fwpager
  SOURCES
  fwPager.cpp
  fwPager.h
  fwRowText.cpp
  fwRowText.h
  LIBS qv_fwcomp qv_fw qv_commons)
