#!/usr/bin/env bash
# Static checks over the sources: clang-tidy (settings in .clang-tidy) and
# cppcheck. The fake keeps the system's signatures, so cppcheck may not ask
# it for const parameters. Needs the native build's compile database (build/native).
set -euo pipefail
root=$(CDPATH="" cd -- "$(dirname -- "$0")/.." && pwd)
cd "$root"

native_sources=(launcher/deployment.cpp launcher/installer_choice.cpp launcher/installer_result.cpp launcher/installer_start.cpp launcher/one_setup.cpp launcher/setup_launcher.cpp launcher/start_failure.cpp launcher/version_gate.cpp
  launcher/watch/folder_names.cpp launcher/watch/installer_places.cpp launcher/watch/installer_processes.cpp launcher/watch/installer_watch.cpp launcher/watch/process_access.cpp launcher/watch/process_table.cpp launcher/watch/setup_window.cpp launcher/watch/tree_by_job.cpp launcher/watch/tree_by_snapshots.cpp launcher/watch/watch_wakes.cpp
  platform/command_line.cpp platform/elevated_start.cpp platform/library_search.cpp platform/network_drives.cpp platform/registry.cpp platform/startup.cpp tests/fake/fake_windows.cpp tests/fake/fake_waits.cpp
  tests/fuzz/watch_scenario.cpp)
windows_sources=(launcher/main.cpp platform/startup_windows.cpp platform/compiler_support.cpp)

# clang-tidy counts the warnings it suppressed in headers on stderr; only
# its findings are worth showing.
tidy() { clang-tidy --quiet "$@" 2> >(grep -v 'warnings\? generated\.$' >&2); }

tidy -p build/native "${native_sources[@]}"

# The Windows-only files are checked as the cross compiler sees them, with
# its own headers.
mapfile -t mingw_includes < <(echo | i686-w64-mingw32-g++ -E -x c++ - -v 2>&1 |
  sed -n '/#include <...> search starts here/,/End of search list/p' | sed -n 's|^ \(/.*\)|-isystem\n\1|p')
tidy "${windows_sources[@]}" -- --target=i686-w64-mingw32 -std=c++17 \
  -nostdinc -nostdinc++ -I. "${mingw_includes[@]}"

cppcheck --quiet --error-exitcode=1 --enable=warning,style,performance,portability \
  --inline-suppr --std=c++17 --language=c++ -I . \
  --suppress=missingIncludeSystem --suppress=unmatchedSuppression \
  --suppress=constParameter:tests/fake/fake_windows.cpp --suppress=constParameter:tests/fake/fake_waits.cpp \
  launcher platform tests/fake
echo "lint: clean"
