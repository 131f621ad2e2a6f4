set(NV_VELMOR_PROGRAM)
if(NOT NV_SANITIZE STREQUAL "thread")
  set(NV_VELMOR_PROGRAM DEPENDS_ON CodeGenerator)
endif()
nv_add_test(velmor_CodeGenerator_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CodeGenerator_test.cpp
  LIBS nv_velmor ${NV_VELMOR_PROGRAM})
if(TARGET velmor_CodeGenerator_test AND TARGET CodeGenerator)
  target_compile_definitions(velmor_CodeGenerator_test PRIVATE
    NV_CODEGEN_PROGRAM="$<TARGET_FILE:CodeGenerator>")
endif()
