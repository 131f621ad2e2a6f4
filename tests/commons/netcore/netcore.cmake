# Plain TCP core of the library (loopback only).
nv_add_test(commons_Netcore_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/Netcore_test.cpp
            LIBS qv_netcore TSAN TIMEOUT 60)
