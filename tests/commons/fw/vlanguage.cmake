# Caption translation, translation files and the cleaner program (run as a child process).
nv_add_test(commons_fw_vlanguage_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fw_vlanguage_test.cpp
  LIBS qv_fw qv_commons
  LABELS unit)
if(TARGET commons_fw_vlanguage_test)
  target_compile_definitions(commons_fw_vlanguage_test PRIVATE
    CLEANER_PATH="$<TARGET_FILE:VLanguageTranslatorFileCleaner>")
  add_dependencies(commons_fw_vlanguage_test VLanguageTranslatorFileCleaner)
endif()
