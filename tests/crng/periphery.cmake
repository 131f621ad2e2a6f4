nv_add_test(crng_saved_key_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CrngSavedKey_test.cpp
  LIBS nv_crypto)
nv_add_test(crng_envelope_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CrngEnvelope_test.cpp
  LIBS nv_crypto)
# One process per run: the key store registers once per process.
nv_add_test(crng_key_store_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CrngKS_test.cpp
  LIBS nv_crypto)
nv_add_test(crng_packets_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CrngPackets_test.cpp
  LIBS nv_crypto)
