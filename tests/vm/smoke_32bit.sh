#!/usr/bin/env bash
# Run inside the test machine by tests/vm/run_in_vm.sh: the shipped 32-bit
# setup.exe, as built in build/windows, under 32-bit Wine, in a smoke set of
# end-to-end cases, with waits scaled for emulation by the pace the session
# measures (the cases judge what happened, not how fast):
#   english, japanese, -autorun over the same and newer versions, planted
#   libraries, another program's window, a quiet hand-over through cmd's
#   start whose copy leaves the installed program running, a quiet install
#   that leaves it running with the temporary folder at the drive's root
#                                            in a 32-bit prefix
#   english                                  in a 64-bit prefix (WoW64)
# Each prefix gets a pytest run of its own, whose session logs are kept in
# build/vm/session-ARCH/; exits non-zero when a case failed.
set -uo pipefail
root=$(CDPATH="" cd -- "$(dirname -- "$0")/../.." && pwd)
cd "$root/tests" || exit 1
export E2E_BUILD=i686 E2E_TREE=$root/build/windows
# One Wine start takes seconds here, not a tenth of one, and a prefix's boot
# minutes: the host hears that the long waits go on.
export E2E_PROGRESS_FILE=${VM_PROGRESS_FILE:-}

status=0
# smoke ARCH CASE...: the cases in a prefix of ARCH, kept in the machine.
smoke() {
  local arch=$1 started=$SECONDS
  shift
  E2E_WINEARCH=$arch E2E_SESSION_DIR=/tmp/vm-session-$arch \
    /usr/bin/python3 -m pytest -m wine "$@" || status=1
  echo "vm: the $arch prefix's cases took $((SECONDS - started)) s"
  # The session's logs (its boot's among them) outlive the machine's memory.
  mkdir -p "$root/build/vm/session-$arch"
  cp /tmp/vm-session-$arch/*.log /tmp/vm-session-$arch/*.txt "$root/build/vm/session-$arch/" 2>/dev/null
}
smoke win32 e2e/test_choice.py::test_choice[english] e2e/test_choice.py::test_choice[japanese] \
  e2e/test_version_gate.py::test_autorun_stops e2e/test_planted_libraries.py::test_planted_libraries \
  e2e/test_follow_installer.py::test_foreign_window \
  "e2e/test_follow_installer.py::test_quiet_install[temp-copy-through-cmd-start-leaves-program]" \
  "e2e/test_follow_installer.py::test_temporary_folder_holds_program[temp-at-drive-root]"
smoke win64 e2e/test_choice.py::test_choice[english]
exit "$status"
