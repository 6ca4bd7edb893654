#!/usr/bin/env bash
# Run inside the test machine by tests/vm/run_in_vm.sh: the shipped 32-bit
# setup.exe, as built in build/windows, under 32-bit Wine, in a smoke set of
# end-to-end cases, with waits scaled for emulation (the cases judge what
# happened, not how fast):
#   english, japanese, autorun-stops, planted-libraries  in a 32-bit prefix
#   english                                              in a 64-bit prefix
#                                                        (WoW64)
# Prints a line a case and "vm: N passed, N failed"; exits non-zero when a
# case failed. Case folders are kept under build/vm/e2e-work.
set -uo pipefail
root=$(CDPATH="" cd -- "$(dirname -- "$0")/../.." && pwd)
cd "$root" || exit 1
tree=$root/build/windows
export E2E_BUILD=i686
export SETUP_EXE=$tree/setup.exe FAKE_INSTALLER_EXE=$tree/tests/fixture/fake_installer.exe
export WINDOW_PROBE_EXE=$tree/tests/fixture/window_probe.exe
export PLANTED_LIBRARY_DLL=$tree/tests/fixture/planted_library.dll
export LAUNCH_METER_EXE=$tree/launch_meter.exe E2E_WORK=$root/build/vm/e2e-work
# One Wine start takes seconds here, not a tenth of one.
export E2E_CASE_TIMEOUT=240 E2E_EXIT_BOUND_MS=5000 E2E_PROMPT_MS=30000

passed=0
failed=0
now_s() { date +%s; }

# session ARCH CASE...: a session with a prefix of ARCH, and the cases in it.
session() {
  local arch=$1 started case took
  shift
  (
    # shellcheck source=../e2e/wine_session.sh
    source "$root/tests/e2e/wine_session.sh"
    export E2E_WINEARCH=$arch
    trap wine_session_stop EXIT
    started=$(now_s)
    if ! wine_session_start "/tmp/vm-session-$arch"; then
      echo "FAIL vm: no $arch session: $(tail -n 3 /tmp/vm-session-"$arch"/wineboot.log | tr '\n' '|')"
      exit 1
    fi
    echo "vm: $arch prefix up in $(($(now_s) - started)) s"
    failures=0
    for case in "$@"; do
      started=$(now_s)
      if bash "$root/tests/e2e/run_case.sh" "$case" 2>&1; then
        echo "vm: $case ($arch) passed in $(($(now_s) - started)) s"
      else
        echo "vm: $case ($arch) FAILED in $(($(now_s) - started)) s"
        failures=$((failures + 1))
      fi
    done
    exit "$failures"
  )
  local failures=$?
  # A session that could not start fails every case it held.
  ((failures > $#)) && failures=$#
  passed=$((passed + $# - failures))
  failed=$((failed + failures))
}

session win32 english japanese autorun-stops planted-libraries
session win64 english
echo "vm: $passed passed, $failed failed"
((failed == 0))
