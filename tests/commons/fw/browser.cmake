# The demonstration application in headless Chromium (selenium + pytest, system Python).
if(TARGET fwdemo)
  add_test(NAME commons_fw_browser
    COMMAND /usr/bin/python3 -m pytest -q -p no:cacheprovider
            ${CMAKE_CURRENT_LIST_DIR}/fw_browser_test.py)
  set_tests_properties(commons_fw_browser PROPERTIES
    LABELS browser TIMEOUT 300
    ENVIRONMENT "FWDEMO=$<TARGET_FILE:fwdemo>")
endif()
if(TARGET fwdemo)
  add_test(NAME commons_fw_vcomp_browser
    COMMAND /usr/bin/python3 -m pytest -q -p no:cacheprovider
            ${CMAKE_CURRENT_LIST_DIR}/vcomp/vcomp_browser_test.py)
  set_tests_properties(commons_fw_vcomp_browser PROPERTIES
    LABELS browser TIMEOUT 300
    ENVIRONMENT "FWDEMO=$<TARGET_FILE:fwdemo>")
endif()
if(TARGET fwdemo)
  add_test(NAME commons_fw_vcomp_controls2_browser
    COMMAND /usr/bin/python3 -m pytest -q -p no:cacheprovider
            ${CMAKE_CURRENT_LIST_DIR}/vcomp/controls2_browser_test.py)
  set_tests_properties(commons_fw_vcomp_controls2_browser PROPERTIES
    LABELS browser TIMEOUT 300
    ENVIRONMENT "FWDEMO=$<TARGET_FILE:fwdemo>")
endif()
