nv_add_test(kurvo_curve25519_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Curve25519_test.cpp
  LIBS nv_crypto PkgConfig::SODIUM)
