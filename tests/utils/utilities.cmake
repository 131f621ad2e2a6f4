nv_add_test(utils_InterruptibleSleeper_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/InterruptibleSleeper_test.cpp
  LIBS nv_codec
  TSAN)

nv_add_test(utils_Terminator_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Terminator_test.cpp
  LIBS nv_codec
  TSAN)

nv_add_test(utils_ShutdownRegistry_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ShutdownRegistry_test.cpp
  LIBS nv_codec
  TSAN)

nv_add_test(utils_SmallTypes_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Trilian_test.cpp ${CMAKE_CURRENT_LIST_DIR}/TimeStamp_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/ByRefHolders_test.cpp
  LIBS nv_codec)

nv_add_test(utils_XString_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/XString_test.cpp
  LIBS nv_codec)

nv_add_test(utils_MyURIBuilder_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/MyURIBuilder_test.cpp
  LIBS nv_codec cpp-httplib OpenSSL::SSL
  TIMEOUT 120)

nv_add_test(utils_ExceptionCause_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ExceptionCause_test.cpp
  LIBS nv_crypto)
