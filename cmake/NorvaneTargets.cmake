# Helpers shared by every folder's CMakeLists.

# nv_glob_sources(<out-var> <folder>...): the .cpp files of the folders (not recursive),
# leaving out programs (files ending in _main.cpp).
function(nv_glob_sources out)
  set(all)
  foreach(dir IN LISTS ARGN)
    file(GLOB found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${dir}/*.cpp)
    list(FILTER found EXCLUDE REGEX "_main\\.cpp$")
    list(APPEND all ${found})
  endforeach()
  set(${out} ${all} PARENT_SCOPE)
endfunction()

# nv_add_program(<name> SOURCES ... LIBS ...): a small executable with its own main.
function(nv_add_program name)
  cmake_parse_arguments(P "" "" "SOURCES;LIBS" ${ARGN})
  if(NV_SANITIZE STREQUAL "thread")
    return()
  endif()
  add_executable(${name} ${P_SOURCES})
  target_link_libraries(${name} PRIVATE ${P_LIBS})
endfunction()

# nv_add_test(<name> SOURCES ... LIBS ... [LABELS ...] [TSAN] [RESOURCE_LOCK ...] [DISCOVER])
# One GoogleTest executable, registered with CTest. Under NV_SANITIZE=thread only tests marked
# TSAN are built. Tests run with the source and build roots in their environment.
function(nv_add_test name)
  cmake_parse_arguments(T "TSAN" "TIMEOUT" "SOURCES;LIBS;LABELS;RESOURCE_LOCK;DEPENDS_ON" ${ARGN})
  if(NV_SANITIZE STREQUAL "thread" AND NOT T_TSAN)
    return()
  endif()
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  # A test whose sources are not all written yet is left out, so that work in progress in one
  # folder never breaks the configuration of the others.
  foreach(src IN LISTS T_SOURCES)
    if(NOT EXISTS ${src})
      message(STATUS "Test ${name} left out: ${src} does not exist")
      return()
    endif()
  endforeach()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main Threads::Threads)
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
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()

# nv_add_fuzz(<name> SOURCE <file> LIBS ... CORPUS <dir>): a libFuzzer target when built with
# clang and NV_BUILD_FUZZ; otherwise a replay driver over the corpus, run as a CTest test.
function(nv_add_fuzz name)
  cmake_parse_arguments(F "" "SOURCE;CORPUS" "LIBS" ${ARGN})
  if(NV_SANITIZE STREQUAL "thread")
    return()
  endif()
  if(NOT EXISTS ${F_SOURCE})
    message(STATUS "Fuzz target ${name} left out: ${F_SOURCE} does not exist")
    return()
  endif()
  if(NV_BUILD_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    add_executable(${name} ${F_SOURCE})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name} PRIVATE ${F_LIBS})
    set_property(GLOBAL APPEND PROPERTY NV_FUZZ_TARGETS "${name}|${F_CORPUS}")
  elseif(NOT NV_BUILD_FUZZ)
    add_executable(${name}_replay ${F_SOURCE} ${CMAKE_SOURCE_DIR}/fuzz/replay_main.cpp)
    target_link_libraries(${name}_replay PRIVATE ${F_LIBS})
    if(NV_BUILD_TESTS)
      add_test(NAME fuzz_replay.${name} COMMAND ${name}_replay ${F_CORPUS})
      set_tests_properties(fuzz_replay.${name} PROPERTIES LABELS unit TIMEOUT 300)
    endif()
  endif()
endfunction()

# nv_add_library(<name> FOLDERS <folder>... [EXTRA <file>...] LIBS ...): a static library of the
# folders' sources; folders are relative to src/.
function(nv_add_library name)
  cmake_parse_arguments(L "" "" "FOLDERS;EXTRA;LIBS" ${ARGN})
  nv_glob_sources(srcs ${L_FOLDERS})
  foreach(f IN LISTS L_EXTRA)
    if(EXISTS ${CMAKE_SOURCE_DIR}/src/${f})
      list(APPEND srcs ${CMAKE_SOURCE_DIR}/src/${f})
    endif()
  endforeach()
  if(NOT srcs)
    set(stub ${CMAKE_BINARY_DIR}/stubs/${name}_empty.cpp)
    file(WRITE ${stub} "// no sources yet\n")
    set(srcs ${stub})
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated)
  target_link_libraries(${name} PUBLIC ${L_LIBS})
endfunction()
