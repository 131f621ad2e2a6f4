# SQL settings, database kinds, connection targets and the small SQL types.
nv_add_test(sqllib_settings_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/qvSQLSettings_test.cpp ${CMAKE_CURRENT_LIST_DIR}/qvSQLConnectionTarget_test.cpp
  LIBS qv_sqllib qv_commons)
