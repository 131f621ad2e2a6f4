nv_add_program(norvane SOURCES ${CMAKE_CURRENT_LIST_DIR}/norvane_main.cpp LIBS nv_cli)
if(TARGET norvane)
  set_target_properties(norvane PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
endif()
