# Start-up of the command-line client: a run that stops at an argument error should cost no more
# than loading the TLS library. Dynamic symbol lookup and relocation across ICU, OpenSSL, SQLite,
# RE2 and the C++ runtime took most of that time, so outside the sanitizer builds the program
# links those libraries from their static archives (libc and libm stay shared: name lookup needs
# them). Archives that are missing leave the ordinary shared link.
option(NV_STATIC_CLIENT "Link the norvane program with static archives of its libraries" ON)

if(NV_STATIC_CLIENT AND NV_SANITIZE STREQUAL "")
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
    # One group: the archives resolve every reference of our own libraries, so the shared
    # copies that those libraries name are left out of the program (--as-needed).
    list(JOIN nv_static_runtime "," nv_runtime)
    target_link_libraries(norvane PRIVATE
      "$<LINK_GROUP:RESCAN,${nv_runtime},nv_cli,nv_protocol,nv_crypto,nv_codec,qv_sqllib,qv_commons,qv_fwtypes,${nv_static_archives}>"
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
