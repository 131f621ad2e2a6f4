# Data formats and collections against their peers: Vuvi against nlohmann::json, Base64 against
# OpenSSL's block coder, the sharded list against std::deque.
add_executable(bench_commons_formats ${CMAKE_CURRENT_LIST_DIR}/formats_bench.cpp)
target_link_libraries(bench_commons_formats PRIVATE qv_formats benchmark::benchmark
                      nlohmann_json::nlohmann_json OpenSSL::Crypto)
