# The launcher's logic against a scripted fake of the Windows calls.
enable_testing()
find_package(GTest REQUIRED)
include(GoogleTest)

add_library(fake_windows STATIC tests/fake/fake_windows.cpp tests/fake/fake_waits.cpp)
target_include_directories(fake_windows PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_options(fake_windows PRIVATE ${project_warnings})

# Installer timelines and the model that judges the launcher's watch of them,
# shared by their fuzzer and the unit tests that keep its findings.
add_library(watch_scenario STATIC tests/fuzz/watch_scenario.cpp)
target_link_libraries(watch_scenario PUBLIC launcher fake_windows)
target_compile_options(watch_scenario PRIVATE ${project_warnings})

add_executable(launcher_tests
  tests/unit/command_line_test.cpp
  tests/unit/deployment_test.cpp
  tests/unit/installer_choice_test.cpp
  tests/unit/installer_places_test.cpp
  tests/unit/installer_watch_test.cpp
  tests/unit/one_setup_test.cpp
  tests/unit/setup_launcher_test.cpp
  tests/unit/start_failure_test.cpp
  tests/unit/startup_test.cpp
  tests/unit/version_gate_test.cpp
  tests/unit/watch_model_test.cpp
  tests/unit/watch_review_probes_test.cpp
  tests/unit/watch_review2_probes_test.cpp
  tests/unit/watch_wakes_test.cpp
  tests/unit/watch_wakes_probes_test.cpp
  tests/unit/watch_stranger_probes_test.cpp)
target_link_libraries(launcher_tests PRIVATE launcher fake_windows watch_scenario GTest::gtest_main)
# The watch fuzzer's seeds and findings run as rows too.
target_compile_definitions(launcher_tests PRIVATE
  WATCH_SEED_FOLDER="${CMAKE_CURRENT_SOURCE_DIR}/tests/fuzz/corpus/watch_fuzzer")
target_compile_options(launcher_tests PRIVATE ${project_warnings})
gtest_discover_tests(launcher_tests DISCOVERY_TIMEOUT 30)

# AddressSanitizer and UndefinedBehaviorSanitizer over the logic, the fake and
# the tests alike; any finding ends the run.
option(LAUNCHER_SANITIZE "Build the native tests with ASan and UBSan" OFF)
set(sanitizer_options -fsanitize=address,undefined -fno-sanitize-recover=all
    -fno-omit-frame-pointer)
if(LAUNCHER_SANITIZE)
  foreach(target launcher fake_windows watch_scenario launcher_tests)
    target_compile_options(${target} PRIVATE ${sanitizer_options})
    target_link_options(${target} PRIVATE ${sanitizer_options})
  endforeach()
endif()

# libFuzzer targets; they need clang.
option(LAUNCHER_FUZZERS "Build the libFuzzer targets (clang only)" OFF)
if(LAUNCHER_FUZZERS)
  # The logic under test carries libFuzzer's coverage too, or the fuzzers
  # would mutate blind to which inputs reach new code.
  foreach(target launcher fake_windows watch_scenario)
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link)
  endforeach()
  foreach(fuzzer command_line_fuzzer version_text_fuzzer installer_choice_fuzzer watch_fuzzer)
    add_executable(${fuzzer} tests/fuzz/${fuzzer}.cpp)
    target_link_libraries(${fuzzer} PRIVATE launcher fake_windows watch_scenario)
    target_compile_options(${fuzzer} PRIVATE ${project_warnings} -Wno-old-style-cast
        -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all)
    target_link_options(${fuzzer} PRIVATE -fsanitize=fuzzer,address,undefined)
  endforeach()
  # What the watch fuzzer's inputs decode to.
  add_executable(watch_timeline tests/fuzz/watch_timeline.cpp)
  target_link_libraries(watch_timeline PRIVATE watch_scenario)
  target_compile_options(watch_timeline PRIVATE ${project_warnings} -fsanitize=address,undefined)
  target_link_options(watch_timeline PRIVATE -fsanitize=address,undefined)
endif()
