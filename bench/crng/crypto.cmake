add_executable(bench_crng_crypto ${CMAKE_CURRENT_LIST_DIR}/Crypto_bench.cpp)
target_link_libraries(bench_crng_crypto PRIVATE nv_crypto PkgConfig::SODIUM OpenSSL::Crypto benchmark::benchmark)
