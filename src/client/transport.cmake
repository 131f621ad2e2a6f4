# Exercisers of the socket thread and the idle timer, and the TLS connector's one-shot probe.
nv_add_program(IncrementingDelayTimerTest
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/IncrementingDelayTimerTest_main.cpp LIBS nv_protocol)
nv_add_program(TestSocketeer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/TestSocketeer_main.cpp LIBS nv_protocol)
nv_add_program(SSLConnector
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SSLConnector_main.cpp LIBS nv_protocol)
