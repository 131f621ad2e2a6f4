# Golden texts of the dialect helpers, the keyword search parser and the builders.
nv_add_test(sqllib_dialect_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SqlDialect_test.cpp ${CMAKE_CURRENT_LIST_DIR}/FakeSqlDriver.h
  LIBS qv_sqllib qv_commons
  LABELS unit)
