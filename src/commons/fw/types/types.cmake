# Web types the core needs (caption, page markup type), without the web framework. They keep the
# namespaces of the web layers that use them (qorvel::fw, qorvel::fw::vcomp).
nv_add_library(qv_fwtypes
  SOURCES
  EnPageMarkupType.h
  EnPageMarkupType.cpp
  fwCaption.h
  fwCaption.cpp
  LIBS )
