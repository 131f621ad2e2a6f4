# Web framework: the HTTP container under wrk load (against fwdemo and a bare cpp-httplib
# handler), page-text escaping and parameter lookups.
if(TARGET fwdemo)
  add_executable(bench_fw_http ${CMAKE_CURRENT_LIST_DIR}/fw_http_bench.cpp)
  target_link_libraries(bench_fw_http PRIVATE qv_fwhttplib qv_fw qv_commons PkgConfig::CPPHTTPLIB
                        benchmark::benchmark Threads::Threads)
  target_compile_definitions(bench_fw_http PRIVATE FWDEMO_PATH="$<TARGET_FILE:fwdemo>"
                                                   NV_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  add_dependencies(bench_fw_http fwdemo)
endif()
add_executable(bench_fw_text ${CMAKE_CURRENT_LIST_DIR}/fw_text_bench.cpp)
target_link_libraries(bench_fw_text PRIVATE qv_fw qv_commons benchmark::benchmark)
