# Circular lists of ints.
nv_add_test(commons_circularlist_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/CircularList_test.cpp
            LIBS qv_monitoring)
