# Start-up of the command-line client: a run that stops at an argument error should cost no more
# than loading the TLS library. Dynamic symbol lookup and relocation across ICU, OpenSSL, SQLite,
# RE2 and the C++ runtime took most of that time, so outside the sanitizer builds the program
# links those libraries from their static archives (libc and libm stay shared: name lookup needs
# them). Archives that are missing leave the ordinary shared link.
option(NV_STATIC_CLIENT "Link the norvane program with static archives of its libraries" ON)

# nv_own_link_closure(<out> <target>): every static library of this build that the target links,
# directly or through others, each once.
function(nv_own_link_closure out target)
  set(seen ${target})
  set(libs)
  set(todo ${target})
  while(todo)
    list(POP_FRONT todo t)
    get_target_property(direct ${t} LINK_LIBRARIES)
    get_target_property(iface ${t} INTERFACE_LINK_LIBRARIES)
    foreach(item IN LISTS direct iface)
      # A private link of a static library shows in its interface as $<LINK_ONLY:name>.
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" item "${item}")
      if(NOT TARGET "${item}")
        continue()
      endif()
      get_target_property(imported ${item} IMPORTED)
      get_target_property(type ${item} TYPE)
      if(NOT imported AND type STREQUAL "STATIC_LIBRARY" AND NOT item IN_LIST seen)
        list(APPEND seen ${item})
        list(APPEND libs ${item})
        list(APPEND todo ${item})
      endif()
    endforeach()
  endwhile()
  set(${out} ${libs} PARENT_SCOPE)
endfunction()

if(NV_STATIC_CLIENT AND NV_SANITIZE STREQUAL "" AND NOT NV_SYNTAX_ONLY)
  set(nv_static_archives)
  set(nv_static_missing)
  foreach(lib sodium sqlite3 ssl crypto icui18n icuuc icudata re2 boost_stacktrace_backtrace)
    find_library(NV_STATIC_${lib} NAMES lib${lib}.a)
    if(NV_STATIC_${lib})
      list(APPEND nv_static_archives ${NV_STATIC_${lib}})
    else()
      list(APPEND nv_static_missing ${lib})
    endif()
  endforeach()
  # The C++ runtime heads the group: a template instance that a third-party archive needs comes
  # from it, not from whichever of our objects happens to carry a copy (that would pull in the
  # object and everything it names). Boost's stack traces need libbacktrace; both ship with GCC.
  set(nv_static_runtime)
  foreach(lib stdc++ backtrace)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=lib${lib}.a
                    OUTPUT_VARIABLE nv_path OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(IS_ABSOLUTE "${nv_path}" AND EXISTS "${nv_path}")
      list(APPEND nv_static_runtime ${nv_path})
    else()
      list(APPEND nv_static_missing ${lib})
    endif()
  endforeach()

  if(nv_static_missing)
    message(STATUS "norvane: shared link (no static archive of ${nv_static_missing})")
  else()
    # One group that names every library target norvane links (one left outside the group would
    # make CMake see a cycle), taken from the link libraries themselves: the archives resolve
    # every reference of our own libraries, so the shared copies that those libraries name are
    # left out of the program (--as-needed). A third-party library outside the archives above
    # stays shared, and the post-link check refuses it.
    nv_own_link_closure(nv_own_libs norvane)
    list(JOIN nv_own_libs "," nv_own)
    list(JOIN nv_static_runtime "," nv_runtime)
    list(JOIN nv_static_archives "," nv_archives)
    target_link_libraries(norvane PRIVATE
      "$<LINK_GROUP:RESCAN,${nv_runtime},${nv_own},${nv_archives}>"
      ${CMAKE_DL_LIBS} m)
    target_link_options(norvane PRIVATE -static-libstdc++ -static-libgcc
                        LINKER:--as-needed LINKER:-O1 LINKER:--gc-sections)
    if(CMAKE_READELF)
      add_custom_command(TARGET norvane POST_BUILD
        COMMAND ${CMAKE_COMMAND} -DREADELF=${CMAKE_READELF} -DPROGRAM=$<TARGET_FILE:norvane>
                -P ${CMAKE_CURRENT_LIST_DIR}/check_static_link.cmake
        VERBATIM)
    endif()
  endif()
endif()
