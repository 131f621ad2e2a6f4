# Task scheduler: date helpers and schedule kinds, the clock loop on a manual clock, the storage
# file and the TestAll exerciser run as a user runs it.
set(_sched ${CMAKE_CURRENT_LIST_DIR})

nv_add_test(scheduler_times_test
  SOURCES ${_sched}/SchedulerTimes_test.cpp
  LIBS qv_scheduler)

nv_add_test(scheduler_loop_test
  SOURCES ${_sched}/SchedulerLoop_test.cpp
  LIBS qv_scheduler TSAN)
