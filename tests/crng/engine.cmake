nv_add_test(crng_identifiers_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Identifiers_test.cpp
  LIBS nv_crypto)
nv_add_test(crng_data_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CrngData_test.cpp
  LIBS nv_crypto)
nv_add_test(crng_cryptongin_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CryptoNgin_test.cpp ${CMAKE_CURRENT_LIST_DIR}/TestHex.h
  LIBS nv_crypto)
nv_add_test(crng_key_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Crng25519_test.cpp ${CMAKE_CURRENT_LIST_DIR}/TestHex.h
  LIBS nv_crypto PkgConfig::SODIUM)
nv_add_test(crng_packet_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CrngPacket_test.cpp ${CMAKE_CURRENT_LIST_DIR}/TestHex.h
  LIBS nv_crypto)
nv_add_test(crng_key_sharing_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/KeySharing_test.cpp
  LIBS nv_crypto TSAN)
