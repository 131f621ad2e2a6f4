# SQL client interface, pooled connections, the pool and its cleanup, the getter, the dump files
# and the memory trim forcer, on the fake driver.
nv_add_test(sqllib_pool_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ConnectionPool_test.cpp ${CMAKE_CURRENT_LIST_DIR}/FakeSqlDriver.h
  LIBS qv_sqllib qv_commons
  TSAN)
