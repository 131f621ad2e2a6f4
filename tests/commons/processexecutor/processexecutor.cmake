# Process executor: exit codes, start failures, output collection, the cases that must not hang
# the caller (no input, background grandchild, time-out), and the demonstration program.
add_executable(qv_executor_child ${CMAKE_CURRENT_LIST_DIR}/ExecutorChild.cpp)

nv_add_test(commons_processexecutor_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ProcessExecutor_test.cpp
  LIBS qv_processmonitor TSAN
  DEPENDS_ON qv_executor_child)
if(TARGET commons_processexecutor_test)
  target_compile_definitions(commons_processexecutor_test PRIVATE
                             QV_EXECUTOR_CHILD="$<TARGET_FILE:qv_executor_child>")
endif()

nv_add_test(commons_processexecutor_program_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/TestProcessExecutorProgram_test.cpp
  LIBS qv_processmonitor
  DEPENDS_ON TestProcessExecutor)
if(TARGET commons_processexecutor_program_test)
  target_compile_definitions(commons_processexecutor_program_test PRIVATE
                             QV_TEST_PROCESS_EXECUTOR="$<TARGET_FILE:TestProcessExecutor>")
endif()
