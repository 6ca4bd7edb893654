# The launcher's logic against a scripted fake of the Windows calls.
enable_testing()
find_package(GTest REQUIRED)
include(GoogleTest)

add_library(fake_windows STATIC tests/fake/fake_windows.cpp)
target_include_directories(fake_windows PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_options(fake_windows PRIVATE ${project_warnings})

add_executable(launcher_tests
  tests/unit/command_line_test.cpp
  tests/unit/installer_choice_test.cpp
  tests/unit/installer_watch_test.cpp
  tests/unit/setup_launcher_test.cpp
  tests/unit/version_gate_test.cpp)
target_link_libraries(launcher_tests PRIVATE launcher fake_windows GTest::gtest_main)
target_compile_options(launcher_tests PRIVATE ${project_warnings})
gtest_discover_tests(launcher_tests DISCOVERY_TIMEOUT 30)
