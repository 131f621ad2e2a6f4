# Data formats and collections: the Vuvi document model and text format, the Base64 codec and
# the sharded list of 64-bit integers.
nv_add_library(qv_formats
  SOURCES
  base64convertor/Base64ConvertorBinary.cpp
  base64convertor/Base64ConvertorBinary.h
  base64convertor/Base64ToolRunner.cpp
  base64convertor/Base64ToolRunner.h
  inmemmasslist/IMMLIndexedLong.cpp
  inmemmasslist/IMMLIndexedLong.h
  vuvi/VuviComn.cpp
  vuvi/VuviComn.h
  vuvi/VuviDeserializationException.h
  vuvi/VuviDeserializerHelper.cpp
  vuvi/VuviDeserializerHelper.h
  vuvi/VuviObject.cpp
  vuvi/VuviObject.h
  vuvi/VuviSerializable.h
  vuvi/VuviSerializerHelper.cpp
  vuvi/VuviSerializerHelper.h
  LIBS qv_commons ICU::uc ICU::i18n)

nv_add_program(Base64ToString SOURCES base64convertor/Base64ToString_main.cpp LIBS qv_formats)
nv_add_program(Base64ToStringHex SOURCES base64convertor/Base64ToStringHex_main.cpp LIBS qv_formats)
nv_add_program(StringToBase64 SOURCES base64convertor/StringToBase64_main.cpp LIBS qv_formats)
nv_add_program(VuviTest SOURCES vuvi/VuviTest_main.cpp LIBS qv_formats)
nv_add_program(TestIMMLIndexedLong
  SOURCES
  inmemmasslist/LoadTestIMMLIndexedLong.cpp
  inmemmasslist/LoadTestIMMLIndexedLong.h
  inmemmasslist/TestIMMLIndexedLong_main.cpp
  LIBS qv_formats qv_shellconsole)
