# Sample program of the time-step code generator; the key comes from NORVANE_CODEGEN_KEY.
nv_add_program(CodeGenerator
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CodeGenerator_main.cpp LIBS nv_velmor)
