# The loopback platform: its files, its side of the session and the messages it carries (in
# process, also under TSan) and the program.
set(NV_DEVPLATFORM_TESTS ${CMAKE_CURRENT_LIST_DIR})
nv_add_test(devplatform_DevPlatformFiles_test
  SOURCES ${NV_DEVPLATFORM_TESTS}/DevPlatformFiles_test.cpp
  LIBS nv_devplatform)
nv_add_test(devplatform_DevPlatformProtocol_test
  SOURCES ${NV_DEVPLATFORM_TESTS}/DevPlatformProtocol_test.cpp ${CMAKE_CURRENT_LIST_DIR}/support/PlatformSessionFixture.h ${CMAKE_CURRENT_LIST_DIR}/support/PlatformTestClient.h
  LIBS nv_devplatform TSAN)
nv_add_test(devplatform_DevPlatformMessages_test
  SOURCES ${NV_DEVPLATFORM_TESTS}/DevPlatformMessages_test.cpp ${CMAKE_CURRENT_LIST_DIR}/support/PlatformSessionFixture.h
          ${CMAKE_CURRENT_LIST_DIR}/support/PlatformTestClient.h
  LIBS nv_devplatform TSAN)
if(TARGET norvane-devplatform)
  nv_add_test(devplatform_DevPlatformProgram_test
    SOURCES ${NV_DEVPLATFORM_TESTS}/DevPlatformProgram_test.cpp ${CMAKE_CURRENT_LIST_DIR}/support/PlatformTestClient.h
    LIBS nv_devplatform LABELS e2e DEPENDS_ON norvane-devplatform)
endif()
foreach(t devplatform_DevPlatformFiles_test devplatform_DevPlatformProtocol_test
          devplatform_DevPlatformMessages_test
          devplatform_DevPlatformProgram_test)
  if(TARGET ${t})
    target_include_directories(${t} PRIVATE ${NV_DEVPLATFORM_TESTS})
  endif()
endforeach()
