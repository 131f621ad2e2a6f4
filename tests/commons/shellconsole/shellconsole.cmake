# Standard-input shell console: in-process over pipes, and a small echo program run as a child.
if(NOT NV_SANITIZE STREQUAL "thread")
  add_executable(ShellConsoleEcho ${CMAKE_CURRENT_LIST_DIR}/ShellConsoleEcho.cpp)
  target_link_libraries(ShellConsoleEcho PRIVATE qv_shellconsole)
  set(_shellconsole_echo DEPENDS_ON ShellConsoleEcho)
endif()
nv_add_test(commons_shellconsole_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ShellConsole_test.cpp
  LIBS qv_shellconsole PkgConfig::RE2
  LABELS e2e
  TSAN
  ${_shellconsole_echo})
if(TARGET commons_shellconsole_test)
  if(TARGET ShellConsoleEcho)
    target_compile_definitions(commons_shellconsole_test PRIVATE
      NV_SHELLCONSOLE_ECHO="$<TARGET_FILE:ShellConsoleEcho>")
  else()
    # Under TSan only the in-process cases run.
    target_compile_definitions(commons_shellconsole_test PRIVATE NV_SHELLCONSOLE_ECHO="")
  endif()
endif()
