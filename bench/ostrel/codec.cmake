# Codec benchmarks, with protobuf (generated message and coded streams) as the anchor.
pkg_check_modules(NV_BENCH_PROTOBUF IMPORTED_TARGET protobuf)
find_program(NV_PROTOC protoc)
if(NV_BENCH_PROTOBUF_FOUND AND NV_PROTOC)
  set(gen ${CMAKE_CURRENT_BINARY_DIR}/ostrel_bench_gen)
  file(MAKE_DIRECTORY ${gen})
  add_custom_command(
    OUTPUT ${gen}/bench_message.pb.cc ${gen}/bench_message.pb.h
    COMMAND ${NV_PROTOC} --cpp_out=${gen} -I ${CMAKE_CURRENT_LIST_DIR} ${CMAKE_CURRENT_LIST_DIR}/bench_message.proto
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/bench_message.proto)
  add_executable(ostrel_bench ${CMAKE_CURRENT_LIST_DIR}/ostrel_bench.cpp ${gen}/bench_message.pb.cc
                 ${CMAKE_SOURCE_DIR}/tests/ostrel/SampleNodes.h)
  target_include_directories(ostrel_bench PRIVATE ${gen} ${CMAKE_SOURCE_DIR}/tests/ostrel)
  target_link_libraries(ostrel_bench PRIVATE nv_codec benchmark::benchmark PkgConfig::NV_BENCH_PROTOBUF)
else()
  message(STATUS "protobuf not found: codec benchmarks skipped")
endif()
