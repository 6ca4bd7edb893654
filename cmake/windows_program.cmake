# setup.exe: a windowless GUI program that links no C run-time and imports
# only kernel32, user32 and advapi32, so that it runs on a bare system and
# stays a few kilobytes.
set(freestanding_options -Os -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables
    -fno-stack-protector -fno-ident -ffunction-sections -fdata-sections)
target_compile_options(launcher PRIVATE ${freestanding_options})

# Only the 32-bit build is shipped, and only its image is checked here. The
# x86_64 build is its twin for the run-time tests (tests/e2e/, with pytest)
# on machines that run no 32-bit code. The 32-bit ABI decorates C names with
# a leading underscore; x86_64's doesn't.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(setup_is_shipped TRUE)
  set(setup_entry_symbol _SetupStartup)
else()
  set(setup_is_shipped FALSE)
  set(setup_entry_symbol SetupStartup)
endif()

# The default library list would be linked in full; name only what is used.
set(CMAKE_CXX_STANDARD_LIBRARIES "")

add_executable(setup WIN32
  launcher/main.cpp
  platform/startup_windows.cpp
  platform/compiler_support.cpp
  resources/setup.rc)
target_link_libraries(setup PRIVATE launcher)
target_compile_options(setup PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${project_warnings} ${freestanding_options}>)
# Without this, gcc would turn the loops of memset and memcpy into calls to
# themselves.
set_source_files_properties(platform/compiler_support.cpp PROPERTIES
  COMPILE_OPTIONS -fno-tree-loop-distribute-patterns)
target_link_options(setup PRIVATE
  -nostdlib -s
  -Wl,--entry,${setup_entry_symbol}
  -Wl,--subsystem,windows
  -Wl,--gc-sections
  -Wl,--no-insert-timestamp
  # Hardening the loader can check: a random base (which needs the relocations
  # kept), no executing data, and no exception handlers at all (the launcher
  # installs none), the handler-free form of SafeSEH.
  -Wl,--dynamicbase
  -Wl,--nxcompat
  -Wl,--no-seh)
# libgcc is static: it brings the stack probe for frames over one page.
target_link_libraries(setup PRIVATE kernel32 user32 advapi32 gcc)
set_target_properties(setup PROPERTIES
  OUTPUT_NAME setup
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

enable_testing()
# What the shipped file carries: its imports, the loader's hardening flags and
# its resources. Needs no Wine.
if(setup_is_shipped)
  add_test(NAME image.setup
    COMMAND bash ${CMAKE_SOURCE_DIR}/tests/image/check_setup_image.sh $<TARGET_FILE:setup>)
endif()

# The programs the end-to-end cases run beside setup.exe under Wine.
add_subdirectory(tests/fixture)

# Measures setup.exe from inside Windows, for the benchmark and for the
# end-to-end cases that read its whole exit status.
add_executable(launch_meter bench/launch_meter.cpp)
target_link_libraries(launch_meter PRIVATE psapi)
# wmain: paths and arguments arrive as UTF-16.
target_compile_options(launch_meter PRIVATE -municode)
target_link_options(launch_meter PRIVATE -static -municode)
set_target_properties(launch_meter PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
