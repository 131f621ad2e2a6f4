# Curve25519 arithmetic.
nv_add_library(nv_kurvo
  SOURCES
  Curve25519.cpp
  Curve25519.h
  LIBS OpenSSL::Crypto)
