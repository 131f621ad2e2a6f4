# Self-check programs of the helper module, run as a user runs them.
nv_add_test(commons_selfcheck_programs_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SelfCheckPrograms_test.cpp
  LIBS qv_processmonitor
  DEPENDS_ON TestqorvelComn TestFndComnApp TestDiskSpaceUsage)
if(TARGET commons_selfcheck_programs_test)
  target_compile_definitions(commons_selfcheck_programs_test PRIVATE
                             QV_TESTQORVELCOMN="$<TARGET_FILE:TestqorvelComn>"
                             QV_TESTFNDCOMNAPP="$<TARGET_FILE:TestFndComnApp>"
                             QV_TESTDISKSPACEUSAGE="$<TARGET_FILE:TestDiskSpaceUsage>")
endif()
