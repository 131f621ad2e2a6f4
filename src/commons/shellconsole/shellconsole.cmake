# Standard-input shell console: a reader thread, shutdown words and an exit-time hook on the
# library's shutdown-hook registry.
nv_add_library(qv_shellconsole
  SOURCES
  ShellConsoleHandler.cpp
  ShellConsoleHandler.h
  ShellConsoleHandlerCallback.h
  ShellConsoleHandlerShutdownHook.cpp
  ShellConsoleHandlerShutdownHook.h
  LIBS qv_commons)
