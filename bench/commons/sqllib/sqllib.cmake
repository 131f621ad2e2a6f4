# SQL layer: the getter's take-and-return cycle and SELECT 1 through the layer, with their peers.
if(TARGET qv_sqlpg)
  add_executable(bench_sqllib ${CMAKE_CURRENT_LIST_DIR}/sqllib_bench.cpp)
  target_link_libraries(bench_sqllib PRIVATE qv_sqlpg qv_sqllib qv_commons benchmark::benchmark)
endif()
