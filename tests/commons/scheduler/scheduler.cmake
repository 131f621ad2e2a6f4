# Task scheduler: date helpers and schedule kinds, the clock loop on a manual clock, the storage
# file and the TestAll exerciser run as a user runs it.
set(_sched ${CMAKE_CURRENT_LIST_DIR})

nv_add_test(scheduler_times_test
  SOURCES ${_sched}/SchedulerTimes_test.cpp
  LIBS qv_scheduler)

nv_add_test(scheduler_loop_test
  SOURCES ${_sched}/SchedulerLoop_test.cpp ${CMAKE_CURRENT_LIST_DIR}/SimClock.h
  LIBS qv_scheduler TSAN)

nv_add_test(scheduler_storage_test
  SOURCES ${_sched}/SchedulerStorage_test.cpp ${CMAKE_CURRENT_LIST_DIR}/SimClock.h
  LIBS qv_scheduler)

nv_add_test(scheduler_testall_test
  SOURCES ${_sched}/TestAll_test.cpp
  LIBS qv_base
  LABELS e2e
  DEPENDS_ON TestAll)
if(TARGET scheduler_testall_test)
  target_compile_definitions(scheduler_testall_test PRIVATE NV_TESTALL_PROGRAM="$<TARGET_FILE:TestAll>")
endif()
