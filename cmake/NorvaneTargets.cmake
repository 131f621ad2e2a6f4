# Helpers shared by every subsystem file. Every listed file must exist: a missing source, header
# or test is a configure error, never a silently smaller target.

# nv_check_files(<what> <file>...): stops the configuration when a file is missing.
function(nv_check_files what)
  foreach(f IN LISTS ARGN)
    if(NOT EXISTS ${f})
      message(FATAL_ERROR "${what}: ${f} does not exist")
    elseif(IS_DIRECTORY ${f})
      message(FATAL_ERROR "${what}: ${f} is a directory, not a file")
    endif()
  endforeach()
endfunction()

# nv_sources(<out-var> <file>...): the files made absolute against the calling list file.
function(nv_sources out)
  set(all)
  foreach(f IN LISTS ARGN)
    if(IS_ABSOLUTE ${f})
      list(APPEND all ${f})
    else()
      list(APPEND all ${CMAKE_CURRENT_LIST_DIR}/${f})
    endif()
  endforeach()
  set(${out} ${all} PARENT_SCOPE)
endfunction()

# nv_add_library(<name> SOURCES <file>... LIBS ...): a static library of the listed sources and
# headers, relative to the calling list file.
function(nv_add_library name)
  cmake_parse_arguments(L "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT L_SOURCES)
    message(FATAL_ERROR "Library ${name} lists no sources")
  endif()
  nv_sources(srcs ${L_SOURCES})
  nv_check_files("Library ${name}" ${srcs})
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated)
  target_link_libraries(${name} PUBLIC ${L_LIBS})
endfunction()

# nv_add_program(<name> SOURCES ... LIBS ...): a small executable with its own main.
function(nv_add_program name)
  cmake_parse_arguments(P "" "" "SOURCES;LIBS" ${ARGN})
  nv_sources(srcs ${P_SOURCES})
  nv_check_files("Program ${name}" ${srcs})
  if(NV_SANITIZE STREQUAL "thread")
    return()
  endif()
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE ${P_LIBS})
endfunction()

# nv_add_test(<name> SOURCES ... LIBS ... [LABELS ...] [TSAN] [TIMEOUT s] [RESOURCE_LOCK ...]
#             [DEPENDS_ON ...] [FIXTURES ...])
# One GoogleTest executable; each case is registered with CTest as <name>.<Suite>.<Case>. Under NV_SANITIZE=thread only tests marked
# TSAN are built. Tests run with the source and build roots in their environment.
function(nv_add_test name)
  cmake_parse_arguments(T "TSAN" "TIMEOUT" "SOURCES;LIBS;LABELS;RESOURCE_LOCK;DEPENDS_ON;FIXTURES" ${ARGN})
  nv_sources(srcs ${T_SOURCES})
  nv_check_files("Test ${name}" ${srcs})
  if(NV_SANITIZE STREQUAL "thread" AND NOT T_TSAN)
    return()
  endif()
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE ${T_LIBS} nv_test_support GTest::gmock GTest::gtest_main
                        Threads::Threads)
  if(T_DEPENDS_ON)
    add_dependencies(${name} ${T_DEPENDS_ON})
  endif()
  # One value per property: discovered tests would split a list.
  set(props LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT}
      ENVIRONMENT "NV_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
      ENVIRONMENT_MODIFICATION "NV_BINARY_DIR=set:${CMAKE_BINARY_DIR}")
  target_compile_definitions(${name} PRIVATE NV_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                             NV_BINARY_DIR="${CMAKE_BINARY_DIR}")
  if(T_RESOURCE_LOCK)
    list(APPEND props RESOURCE_LOCK "${T_RESOURCE_LOCK}")
  endif()
  if(T_FIXTURES)
    list(APPEND props FIXTURES_REQUIRED "${T_FIXTURES}")
  endif()
  if(NOT NV_SYNTAX_ONLY)  # the executable is an empty file there
    gtest_discover_tests(${name} TEST_PREFIX "${name}." DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
  endif()
endfunction()

# nv_add_fuzz(<name> SOURCE <file> [HEADERS <file>...] LIBS ... CORPUS <dir>): a libFuzzer target
# when built with clang and NV_BUILD_FUZZ; otherwise a replay driver over the corpus, run as a
# CTest test. HEADERS lists the headers of other trees the harness includes.
function(nv_add_fuzz name)
  cmake_parse_arguments(F "" "SOURCE;CORPUS" "LIBS;HEADERS" ${ARGN})
  nv_check_files("Fuzz target ${name}" ${F_HEADERS})
  if(NV_SANITIZE STREQUAL "thread")
    return()
  endif()
  if(NOT EXISTS ${F_SOURCE})
    message(FATAL_ERROR "Fuzz target ${name}: ${F_SOURCE} does not exist")
  endif()
  if(NV_BUILD_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    add_executable(${name} ${F_SOURCE} ${F_HEADERS})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name} PRIVATE ${F_LIBS})
    set_property(GLOBAL APPEND PROPERTY NV_FUZZ_TARGETS "${name}|${F_CORPUS}")
  elseif(NOT NV_BUILD_FUZZ)
    add_executable(${name}_replay ${F_SOURCE} ${F_HEADERS} ${CMAKE_SOURCE_DIR}/fuzz/replay_main.cpp)
    target_link_libraries(${name}_replay PRIVATE ${F_LIBS})
    if(NV_BUILD_TESTS)
      add_test(NAME fuzz_replay.${name} COMMAND ${name}_replay ${F_CORPUS})
      set_tests_properties(fuzz_replay.${name} PROPERTIES LABELS unit TIMEOUT 300)
    endif()
  endif()
endfunction()
