# Library core: result objects, holders, exceptions, settings, diagnostics, base object,
# byte string and string list.
set(_core ${CMAKE_CURRENT_LIST_DIR})

nv_add_test(commons_core_types_test
  SOURCES ${_core}/FnResult_test.cpp ${_core}/ByRefDouble_test.cpp ${_core}/qorvelSystemObject_test.cpp
  LIBS qv_commons)

nv_add_test(commons_settings_test
  SOURCES ${_core}/qorvelSettings_test.cpp ${_core}/qorvelComn_Diagnostics_test.cpp
  LIBS qv_commons)

nv_add_test(commons_diagnostics_threads_test
  SOURCES ${_core}/qorvelComn_DiagnosticsThreads_test.cpp
  LIBS qv_commons TSAN)

nv_add_test(commons_bytestring_test
  SOURCES ${_core}/qvBString_test.cpp
  LIBS qv_commons)

nv_add_test(commons_stringlist_test
  SOURCES ${_core}/StringList_test.cpp
  LIBS qv_commons)

nv_add_test(commons_tzif_test
  SOURCES ${_core}/qvTzif_test.cpp ${_core}/ZoneDir.h
  LIBS qv_base)

nv_add_test(commons_tzrules_test
  SOURCES ${_core}/TzRules_test.cpp
  LIBS qv_commons)

nv_add_test(commons_timezones_test
  SOURCES ${_core}/TimeZones_test.cpp ${_core}/ZoneDir.h
  LIBS qv_commons TSAN)

nv_add_test(commons_clock_test
  SOURCES ${_core}/qvClock_test.cpp
  LIBS qv_commons TSAN)

nv_add_test(commons_utf8_test
  SOURCES ${_core}/qvUtf8_test.cpp
  LIBS qv_base)

nv_add_test(commons_words_test
  SOURCES ${_core}/qvWords_test.cpp
  LIBS qv_base)

# The readers of the shared settings file and the process monitor's settings file, on paths
# that hold no readable file.
nv_add_test(commons_settings_file_kinds_test
  SOURCES ${_core}/SettingsFileKinds_test.cpp
  LIBS qv_processmonitor qv_fw qv_sqllib qv_commons)
