# The real setup.exe under Wine, one CTest test a case. They need a running
# X server and Wine prefix (scripts/test.sh starts and stops them) and run one
# after another: the windows they watch for are global to the session. Label
# "wine" marks every test that needs that session.
enable_testing()
# The script names its own cases, so a new one needs no edit here.
execute_process(COMMAND bash ${CMAKE_SOURCE_DIR}/tests/e2e/run_case.sh --list
  OUTPUT_VARIABLE end_to_end_cases OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
string(REPLACE "\n" ";" end_to_end_cases "${end_to_end_cases}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/e2e/run_case.sh)
foreach(case ${end_to_end_cases})
  add_test(NAME e2e.${case}
    COMMAND bash ${CMAKE_SOURCE_DIR}/tests/e2e/run_case.sh ${case})
  set_tests_properties(e2e.${case} PROPERTIES
    RUN_SERIAL TRUE
    TIMEOUT 120
    LABELS wine
    ENVIRONMENT "SETUP_EXE=$<TARGET_FILE:setup>;FAKE_INSTALLER_EXE=$<TARGET_FILE:fake_installer>;WINDOW_PROBE_EXE=$<TARGET_FILE:window_probe>;PLANTED_LIBRARY_DLL=$<TARGET_FILE:planted_library>;LAUNCH_METER_EXE=$<TARGET_FILE:launch_meter>;E2E_WORK=${CMAKE_BINARY_DIR}/e2e-work")
endforeach()
