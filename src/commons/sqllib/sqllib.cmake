# SQL data access.
nv_add_library(qv_sqllib
  SOURCES
  qvDatabaseType.cpp
  qvDatabaseType.h
  qvGCForcer.cpp
  qvGCForcer.h
  qvSQLClient.cpp
  qvSQLClient.h
  qvSQLConnection.cpp
  qvSQLConnection.h
  qvSQLConnectionDumps.cpp
  qvSQLConnectionDumps.h
  qvSQLConnectionGetter.cpp
  qvSQLConnectionGetter.h
  qvSQLConnectionHolder.cpp
  qvSQLConnectionHolder.h
  qvSQLConnectionTarget.cpp
  qvSQLConnectionTarget.h
  qvSQLSettings.cpp
  qvSQLSettings.h
  qvSQLTypes.cpp
  qvSQLTypes.h
  CQueryCache.cpp
  CQueryCache.h
  qvSQLComn.cpp
  qvSQLComn.h
  qvSQLComnExec.cpp
  qvSQLInsert.cpp
  qvSQLInsert.h
  qvSQLKeywordSearchParser.cpp
  qvSQLKeywordSearchParser.h
  qvSQLOwnerLink.cpp
  qvSQLOwnerLink.h
  qvSQLQuery.cpp
  qvSQLQuery.h
  qvSQLText.cpp
  qvSQLText.h
  qvSQLUpdate.cpp
  qvSQLUpdate.h
  LIBS qv_commons)

# The PostgreSQL driver: a target of its own so that only programs that register it link libpq.
if(PostgreSQL_FOUND)
  nv_add_library(qv_sqlpg
    SOURCES
    pg/qvPgDriver.cpp
    pg/qvPgDriver.h
    LIBS qv_sqllib PostgreSQL::PostgreSQL)
endif()
