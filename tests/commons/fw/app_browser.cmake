# The whole demonstration application with its PostgreSQL server (fixture pg_server) in Chromium.
if(TARGET fwdemo)
  add_test(NAME commons_fw_app_browser
    COMMAND /usr/bin/python3 -m pytest -q -p no:cacheprovider
            ${CMAKE_CURRENT_LIST_DIR}/fw_app_browser_test.py)
  set_tests_properties(commons_fw_app_browser PROPERTIES
    LABELS browser TIMEOUT 300
    FIXTURES_REQUIRED pg_server
    ENVIRONMENT "FWDEMO=$<TARGET_FILE:fwdemo>;NV_PG_ENV=${CMAKE_BINARY_DIR}/pg_server/pg.env")
endif()
# What a visitor sees on every page of the demonstration, with its database.
if(NOT NV_SANITIZE STREQUAL "thread" AND PostgreSQL_FOUND AND TARGET fwdemo)
  add_test(NAME commons_fw_look_browser
    COMMAND /usr/bin/python3 -m pytest -q -p no:cacheprovider
            ${CMAKE_CURRENT_LIST_DIR}/fw_look_browser_test.py)
  set_tests_properties(commons_fw_look_browser PROPERTIES
    LABELS browser TIMEOUT 300
    FIXTURES_REQUIRED pg_server
    ENVIRONMENT "FWDEMO=$<TARGET_FILE:fwdemo>;NV_PG_ENV=${CMAKE_BINARY_DIR}/pg_server/pg.env")
endif()
