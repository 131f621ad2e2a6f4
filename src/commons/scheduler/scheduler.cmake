# Task scheduler: clock loop, tasks, schedule kinds, the storage file and the exerciser.
nv_add_library(qv_scheduler
  SOURCES
  TestSchedulerStorage.cpp
  TestSchedulerStorage.h
  TestTaskBodies.cpp
  TestTaskBodies.h
  qvScheduler.cpp
  qvScheduler.h
  qvSchedulerBrokenTime.cpp
  qvSchedulerBrokenTime.h
  qvSchedulerComn.cpp
  qvSchedulerComn.h
  qvSchedulerDTask.cpp
  qvSchedulerDTask.h
  qvSchedulerDTime.cpp
  qvSchedulerDTime.h
  qvSchedulerDTimeKinds.cpp
  qvSchedulerDTimeKinds.h
  qvSchedulerLock.h
  qvSchedulerRunResult.h
  LIBS qv_commons)

nv_add_program(TestAll SOURCES TestAll_main.cpp LIBS qv_scheduler)
