# Load meter, running averages and timing meters.
nv_add_test(commons_meters_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Meters_test.cpp
  LIBS qv_monitoring)
