# Frame cutting of the socket thread's receive buffer.
add_executable(FrameCutter_bench ${CMAKE_CURRENT_LIST_DIR}/FrameCutter_bench.cpp
               ${CMAKE_SOURCE_DIR}/tests/client/support/Frames.h)
target_link_libraries(FrameCutter_bench PRIVATE nv_protocol benchmark::benchmark)
# The frame builder of the client tests.
target_include_directories(FrameCutter_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/client)
