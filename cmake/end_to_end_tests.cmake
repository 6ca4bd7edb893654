# The real setup.exe under Wine, one CTest test a case. They need a running
# X server and Wine prefix (scripts/test.sh starts and stops them) and run one
# after another: the windows they watch for are global to the session.
enable_testing()
set(end_to_end_cases
  english japanese japanese-folder folder-with-blank
  stays-while-window-open hidden-window late-window handover handover-late-window
  near-miss-title missing-installer no-own-window)
foreach(case ${end_to_end_cases})
  add_test(NAME e2e.${case}
    COMMAND bash ${CMAKE_SOURCE_DIR}/tests/e2e/run_case.sh ${case})
  set_tests_properties(e2e.${case} PROPERTIES
    RUN_SERIAL TRUE
    TIMEOUT 120
    ENVIRONMENT "SETUP_EXE=$<TARGET_FILE:setup>;FAKE_INSTALLER_EXE=$<TARGET_FILE:fake_installer>;WINDOW_PROBE_EXE=$<TARGET_FILE:window_probe>;E2E_WORK=${CMAKE_BINARY_DIR}/e2e-work")
endforeach()
