# Time-step code generator.
nv_add_library(nv_velmor
  SOURCES
  CodeGenerator.cpp
  CodeGenerator.h
  LIBS nv_codec OpenSSL::Crypto)
