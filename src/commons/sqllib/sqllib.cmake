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
nv_add_library(qv_sqlpg
  SOURCES
  pg/qvPgDriver.cpp
  pg/qvPgDriver.h
  LIBS qv_sqllib PostgreSQL::PostgreSQL)

# The Firebird driver: a target of its own so that only programs that register it link fbclient
# (found by the top-level list file).
nv_add_library(qv_sqlfb
  SOURCES
  fb/qvFbDriver.cpp
  fb/qvFbDriver.h
  LIBS qv_sqllib ${NV_FBCLIENT_LIBRARY})
target_include_directories(qv_sqlfb PRIVATE ${NV_FBCLIENT_INCLUDE})

# Whole BLOB values to and from byte arrays.
target_sources(qv_sqllib PRIVATE ${CMAKE_CURRENT_LIST_DIR}/BlobHandler.cpp
                                 ${CMAKE_CURRENT_LIST_DIR}/BlobHandler.h)

# The SQL runner and the exercisers.
nv_add_library(qv_sqltools
  SOURCES
  tools/qvToolDrivers.cpp
  tools/qvToolDrivers.h
  LIBS qv_sqlpg qv_sqlfb qv_sqllib)
nv_add_program(qvTargettedSqlRunner
  SOURCES tools/qvTargettedSqlRunner_main.cpp
  LIBS qv_sqltools qv_sqllib qv_commons)
nv_add_program(TestQVDBLib
  SOURCES tools/TestQVDBLib_main.cpp
  LIBS qv_sqltools qv_sqllib qv_commons)
nv_add_program(TestPostgres
  SOURCES tools/TestPostgres_main.cpp
  LIBS qv_sqlpg qv_sqllib qv_commons)
