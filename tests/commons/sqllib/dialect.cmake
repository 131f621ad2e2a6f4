# Golden texts of the dialect helpers, the keyword search parser and the builders.
nv_add_test(sqllib_dialect_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SqlDialect_test.cpp ${CMAKE_CURRENT_LIST_DIR}/FakeSqlDriver.h
  LIBS qv_sqllib qv_commons
  LABELS unit)
# The UTF-8 literal escaper against a byte-at-a-time model over random texts.
nv_add_test(sqllib_escape_random_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SqlEscapeRandom_test.cpp
  LIBS qv_sqllib qv_commons
  LABELS unit)
