# Both certificate reconcilers over the real connection, end to end against the loopback
# platform (run in process).
if(EXISTS ${CMAKE_SOURCE_DIR}/tools/devplatform/CMakeLists.txt)
  nv_add_test(client_ReconcilersPlatform_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ReconcilersPlatform_test.cpp ${CMAKE_CURRENT_LIST_DIR}/ConnectionTestSupport.h ${CMAKE_CURRENT_LIST_DIR}/ProtocolTestSupport.h ${CMAKE_CURRENT_LIST_DIR}/support/Frames.h ${CMAKE_CURRENT_LIST_DIR}/support/TlsTestServer.h
            ${CMAKE_CURRENT_LIST_DIR}/support/TlsTestServer.cpp
    LIBS nv_protocol nv_devplatform LABELS e2e TSAN TIMEOUT 120)
  if(TARGET client_ReconcilersPlatform_test)
    target_include_directories(client_ReconcilersPlatform_test PRIVATE
                               ${CMAKE_SOURCE_DIR}/tests/tools/devplatform)
  endif()
endif()
