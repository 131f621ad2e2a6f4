# Speedometer and throughput throttler on the manual clock.
nv_add_test(commons_speedometer_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Speedometer_test.cpp
  LIBS qv_monitoring TSAN)
