# SQL data access.
nv_add_library(qv_sqllib
  SOURCES
  qvDatabaseType.cpp
  qvDatabaseType.h
  qvSQLConnectionTarget.cpp
  qvSQLConnectionTarget.h
  qvSQLSettings.cpp
  qvSQLSettings.h
  qvSQLTypes.cpp
  qvSQLTypes.h
  LIBS qv_commons)
