# Dates, value parsing and escaping, numbers, HTTP GET and IPv4 lists, debug log file and
# redirection, reflection and serialization, page markup types and captions.
set(_gen ${CMAKE_CURRENT_LIST_DIR})

nv_add_test(commons_Dates_test SOURCES ${_gen}/Dates_test.cpp LIBS qv_commons)
nv_add_test(commons_Values_test SOURCES ${_gen}/Values_test.cpp LIBS qv_commons)
nv_add_test(commons_Numbers_test SOURCES ${_gen}/Numbers_test.cpp LIBS qv_commons)
nv_add_test(commons_Net_test SOURCES ${_gen}/Net_test.cpp LIBS qv_commons cpp-httplib TIMEOUT 120)
nv_add_test(commons_DebugLog_test SOURCES ${_gen}/DebugLog_test.cpp LIBS qv_commons)
nv_add_test(commons_Reflection_test SOURCES ${_gen}/Reflection_test.cpp ${CMAKE_CURRENT_LIST_DIR}/ReflectionFixtures.h LIBS qv_commons)
nv_add_test(commons_DebugLogLocks_test SOURCES ${_gen}/DebugLogLocks_test.cpp LIBS qv_commons TSAN TIMEOUT 60)
