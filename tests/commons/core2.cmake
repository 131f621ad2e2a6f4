# Library core, continued: day logger, text parsing, locks, workers and timers, properties and
# setting definitions, shutdown hooks, the buffered file and small collections.
set(_core2 ${CMAKE_CURRENT_LIST_DIR})

nv_add_test(commons_daylogger_test
  SOURCES ${_core2}/DaywiseFileLogger_test.cpp
  LIBS qv_commons TSAN)

nv_add_test(commons_textparsing_test
  SOURCES ${_core2}/TextParsing_test.cpp
  LIBS qv_commons)

nv_add_test(commons_locks_threads_timers_test
  SOURCES ${_core2}/LocksThreadsTimers_test.cpp
  LIBS qv_commons TSAN)

nv_add_test(commons_properties_settingdefns_test
  SOURCES ${_core2}/PropertiesAndSettingDefns_test.cpp
  LIBS qv_commons)

nv_add_test(commons_shutdown_test
  SOURCES ${_core2}/Shutdown_test.cpp
  LIBS qv_commons)

nv_add_test(commons_rafile_test
  SOURCES ${_core2}/RandomAccessFileWithEndWriteBuffer_test.cpp
  LIBS qv_commons)

nv_add_test(commons_collections_test
  SOURCES ${_core2}/Collections_test.cpp
  LIBS qv_commons)
