nv_add_test(api_v1_endpoint_unit_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/endpoint_unit_test.cpp
  LIBS nv_api)
nv_add_test(api_v1_endpoint_e2e_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/endpoint_e2e_test.cpp
  LIBS nv_api nv_devplatform
  LABELS e2e
  RESOURCE_LOCK port4433
  TSAN)
