#!/usr/bin/env bash
# Runs every test: the native unit tests (plain, under valgrind, and under
# ASan/UBSan), the static checks, short fuzzing passes, and the end-to-end
# cases that run the real setup.exe under Wine in a private X server.
# Installs what is missing first. Exits non-zero if anything failed.
set -uo pipefail
root=$(CDPATH="" cd -- "$(dirname -- "$0")/.." && pwd)
# Whatever the caller had, the test scripts cd by plain relative paths.
unset CDPATH
cd "$root"
fuzz_seconds=${FUZZ_SECONDS:-20}

"$root/scripts/install_deps.sh" test || exit 1

passed=0
failed=0
failed_steps=()

# Runs one step; a ctest step's counts join the closing tally.
step() {
  local name=$1
  shift
  echo "=== $name"
  local log="$root/build/logs/$name.log"
  mkdir -p "$root/build/logs"
  "$@" 2>&1 | tee "$log"
  local status=${PIPESTATUS[0]}
  local counts
  counts=$(sed -n -e 's/.* tests passed, \([0-9]*\) tests failed out of \([0-9]*\)$/\1 \2/p' \
    -e 's/^vm: \([0-9]*\) passed, \([0-9]*\) failed$/\2 \1 + \2/p' "$log" | tail -n 1)
  if [[ -n "$counts" ]]; then
    # The machine's cases come as passed and failed; make them a total.
    [[ "$counts" != *" + "* ]] || counts=$(awk '{ print $1, $2 + $4 }' <<<"$counts")
    read -r step_failed step_total <<<"$counts"
    passed=$((passed + step_total - step_failed))
    failed=$((failed + step_failed))
  elif [[ $status -eq 0 ]]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
  fi
  if [[ $status -ne 0 ]]; then
    failed_steps+=("$name")
  fi
}

native_tests() {
  cmake -S "$root" -B build/native -DCMAKE_BUILD_TYPE=Debug >/dev/null &&
    cmake --build build/native -j "$(nproc)" >/dev/null &&
    ctest --test-dir build/native --no-tests=error --output-on-failure -j "$(nproc)" | tail -n 3
}

valgrind_tests() {
  valgrind --quiet --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite \
    build/native/launcher_tests --gtest_brief=1 | tail -n 3
}

sanitized_tests() {
  # fuzz.sh configures and builds the sanitized tree, fuzzers and tests alike.
  "$root/scripts/fuzz.sh" "$fuzz_seconds" &&
    ctest --test-dir build/sanitize --no-tests=error --output-on-failure -j "$(nproc)" | tail -n 3
}

# What needs the shipped 32-bit setup.exe but no Wine: the image's own checks
# and the release command's tests, on every machine.
windows_build_tests() {
  "$root/scripts/build.sh" >/dev/null &&
    cmake --build build/windows -j "$(nproc)" >/dev/null || return 1
  ctest --test-dir build/windows --no-tests=error --output-on-failure -LE wine
}

# Everything that runs a Windows program under Wine: the end-to-end cases and
# the disc run as a CD. The machine decides which build runs them; the output
# says which, and why.
end_to_end_tests() {
  # The session's X server and Wine are stopped on every way out of here.
  (
    # shellcheck source=../tests/e2e/wine_session.sh
    source "$root/tests/e2e/wine_session.sh"
    echo "end-to-end: $E2E_BUILD_REASON"
    tree=$("$root/tests/e2e/build_for_wine.sh") || exit 1
    trap wine_session_stop EXIT
    wine_session_start "$root/build/e2e-session" || exit 1
    echo "wine session up (prefix boot $(cat "$root/build/e2e-session/wineboot.ms") ms)"
    ctest --test-dir "$tree" --no-tests=error --output-on-failure -L wine
  )
}

# Where this machine runs no 32-bit code, the shipped 32-bit setup.exe runs
# all the same: in a small machine under emulation, whose kernel does.
emulated_32bit_tests() {
  if [[ $E2E_RUNS_32BIT == no ]]; then
    echo "32-bit setup.exe in a virtual machine under emulation: this machine runs no 32-bit programs"
  else
    echo "32-bit setup.exe in a virtual machine under emulation, as E2E_VM asks"
  fi
  local started=$SECONDS status
  "$root/tests/vm/run_in_vm.sh" "$root/tests/vm/smoke_32bit.sh" "$root/build/vm" 1500
  status=$?
  grep -E '^(vm:|ok|FAIL) ' "$root/build/vm/console.log" 2>/dev/null
  echo "32-bit setup.exe ran under emulation in $((SECONDS - started)) s (console: build/vm/console.log)"
  return "$status"
}

# The one probe of this machine, for every step that runs Windows programs.
# shellcheck source=../tests/e2e/wine_session.sh
source "$root/tests/e2e/wine_session.sh"
wine_session_choose_build || exit 1

step native-unit-tests native_tests
step valgrind valgrind_tests
step static-checks "$root/scripts/lint.sh"
step sanitized-tests-and-fuzzing sanitized_tests
step windows-image-and-release windows_build_tests
step end-to-end end_to_end_tests
if [[ $E2E_RUNS_32BIT == no || -n "${E2E_VM:-}" ]]; then
  step 32-bit-under-emulation emulated_32bit_tests
fi

echo
if [[ ${#failed_steps[@]} -gt 0 ]]; then
  echo "failed steps: ${failed_steps[*]}"
fi
echo "$passed passed, $failed failed"
[[ ${#failed_steps[@]} -eq 0 ]]
