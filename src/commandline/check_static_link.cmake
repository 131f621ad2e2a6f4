# cmake -DREADELF=<readelf> -DPROGRAM=<file> -P check_static_link.cmake: fails when the program
# needs a shared library other than the C library's own, that is when a library came in outside
# the static group (its shared copy would load beside the static one).
execute_process(COMMAND ${READELF} -d ${PROGRAM} OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${READELF} -d ${PROGRAM} failed")
endif()
string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[([^]]+)\\]" needed "${dynamic}")
foreach(entry IN LISTS needed)
  string(REGEX REPLACE ".*\\[([^]]+)\\]" "\\1" lib "${entry}")
  if(NOT lib MATCHES "^(libc|libm|ld-linux[-a-z0-9_]*)\\.so")
    message(FATAL_ERROR "${PROGRAM} needs ${lib}: a library outside the static link")
  endif()
endforeach()
