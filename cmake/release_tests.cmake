# The release command, scripts/make_disc.sh, over this build's setup.exe and
# the fixture installer: the disc and its image, every bad input, the
# signature, interrupts while it places its results, and the signed disc run
# as a CD under Wine. The Wine case needs
# the session scripts/test.sh starts, and runs alone like the e2e cases; it is
# the only one the twin build carries, as the others need no Wine and judge
# the shipped file.
if(setup_is_shipped)
  set(release_tests disc bad_input signing interrupt cd_autorun)
else()
  set(release_tests cd_autorun)
endif()
foreach(test ${release_tests})
  add_test(NAME release.${test}
    COMMAND bash ${CMAKE_SOURCE_DIR}/tests/release/${test}.sh)
  set_tests_properties(release.${test} PROPERTIES
    TIMEOUT 120
    ENVIRONMENT "SETUP_EXE=$<TARGET_FILE:setup>;FAKE_INSTALLER_EXE=$<TARGET_FILE:fake_installer>;RELEASE_WORK=${CMAKE_BINARY_DIR}/release-work")
endforeach()
set_tests_properties(release.cd_autorun PROPERTIES RUN_SERIAL TRUE TIMEOUT 180 LABELS wine)
