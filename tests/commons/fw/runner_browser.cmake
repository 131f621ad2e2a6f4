# The demonstration's background, login, upload, view data and language pages in Chromium.
if(TARGET fwdemo)
  add_test(NAME commons_fw_runner_browser
    COMMAND /usr/bin/python3 -m pytest -q -p no:cacheprovider
            ${CMAKE_CURRENT_LIST_DIR}/fw_runner_browser_test.py)
  set_tests_properties(commons_fw_runner_browser PROPERTIES
    LABELS browser TIMEOUT 300
    ENVIRONMENT "FWDEMO=$<TARGET_FILE:fwdemo>")
endif()
