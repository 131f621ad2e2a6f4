# The identity store's SQLite database: the file's schema, its opening and its statements.
nv_add_library(nv_ks
  SOURCES
  IdentitySchema.h
  SqliteDb.cpp
  SqliteDb.h
  SqliteError.h
  LIBS SQLite::SQLite3)
