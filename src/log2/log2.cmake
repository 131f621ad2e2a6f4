# Client stack, lowest layer: the console and packet logs.
nv_add_library(nv_log2
  SOURCES
  Log.cpp
  Log.h
  LogTag.cpp
  LogTag.h
  PacketLog.cpp
  PacketLog.h
  LIBS qv_base boost_stacktrace_backtrace ${CMAKE_DL_LIBS} Threads::Threads)
target_compile_definitions(nv_log2 PUBLIC BOOST_STACKTRACE_LINK BOOST_STACKTRACE_USE_BACKTRACE)
