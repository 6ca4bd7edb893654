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

# "PASSED FAILED" of a step's log: ctest's summary lines and pytest's closing
# lines (a step may hold several runs), where anything but a pass (failed,
# error, skipped, xfailed, xpassed) counts as failed: ctest counts a skipped
# test among those that passed, and names it on a line of its own; nothing
# when the log has neither.
tally() {
  awk '
    / tests passed, [0-9]+ tests failed out of [0-9]+$/ {
      line = $0
      sub(/.* tests passed, /, "", line)
      split(line, w, " ")
      p += w[6] - w[1]; f += w[1]; found = 1
    }
    /\(Skipped\)$/ { p -= 1; f += 1 }
    /^=+ .* in [0-9.]+s( \([0-9:]+\))? =+$/ {
      n = split($0, w, /[ ,]+/)
      for (i = 2; i <= n; i++) {
        if (w[i - 1] !~ /^[0-9]+$/) continue
        if (w[i] == "passed") p += w[i - 1]
        else if (w[i] ~ /^(failed|errors?|skipped|xfailed|xpassed)$/) f += w[i - 1]
        else continue
        found = 1
      }
    }
    END { if (found) print p + 0, f + 0 }' "$1"
}

# Runs one step; the counts of its ctest and pytest runs join the closing
# tally, and a step without counts counts as one. Each says how long it took:
# on a slow or busy machine the steps take longer, and nothing else changes.
step() {
  local name=$1 started=$SECONDS
  shift
  echo "=== $name"
  local log="$root/build/logs/$name.log"
  mkdir -p "$root/build/logs"
  "$@" 2>&1 | tee "$log"
  local status=${PIPESTATUS[0]}
  local step_passed=0 step_failed=0
  read -r step_passed step_failed < <(tally "$log")
  if [[ -z "$step_passed" ]]; then
    step_passed=$((status == 0)) step_failed=$((status != 0))
  elif [[ $status -ne 0 && $step_failed -eq 0 ]]; then
    # Failed where no count shows it, such as a crash before the summary.
    step_failed=1
  fi
  passed=$((passed + step_passed))
  failed=$((failed + step_failed))
  # A skipped test fails its step too, though its runner passed.
  if [[ $status -ne 0 || $step_failed -ne 0 ]]; then
    failed_steps+=("$name")
  fi
  echo "--- $name took $((SECONDS - started)) s"
}

# pytest from Debian's package, which installs for /usr/bin/python3 alone,
# over the end-to-end cases and the release tests in tests/.
run_pytest() {
  (cd "$root/tests" && /usr/bin/python3 -m pytest "$@")
}

# ctest's summary, and the tests it names as not run or failed.
ctest_summary() {
  grep -E '(tests passed, |Total Test time|\((Skipped|Failed|Timeout|Not Run)\)$)'
}

native_tests() {
  cmake -S "$root" -B build/native -DCMAKE_BUILD_TYPE=Debug >/dev/null &&
    cmake --build build/native -j "$(nproc)" >/dev/null &&
    ctest --test-dir build/native --no-tests=error --output-on-failure -j "$(nproc)" | ctest_summary
}

valgrind_tests() {
  valgrind --quiet --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite \
    build/native/launcher_tests --gtest_brief=1 | tail -n 3
}

sanitized_tests() {
  # fuzz.sh configures and builds the sanitized tree, fuzzers and tests alike.
  "$root/scripts/fuzz.sh" "$fuzz_seconds" &&
    ctest --test-dir build/sanitize --no-tests=error --output-on-failure -j "$(nproc)" | ctest_summary
}

# What needs the shipped 32-bit setup.exe but no Wine: the image's own checks
# (CTest) and the release command's tests (pytest), on every machine.
windows_build_tests() {
  "$root/scripts/build.sh" >/dev/null &&
    cmake --build build/windows -j "$(nproc)" >/dev/null || return 1
  local status=0
  ctest --test-dir build/windows --no-tests=error --output-on-failure || status=1
  run_pytest -m "not wine" || status=1
  return $status
}

# Everything that runs a Windows program under Wine: the end-to-end cases and
# the disc run as a CD. The session fixture chooses the build (its output
# says which, and why), and stops Xvfb and Wine on every way out.
end_to_end_tests() {
  run_pytest -m wine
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
  "$root/tests/vm/run_in_vm.sh" "$root/tests/vm/smoke_32bit.sh" "$root/build/vm"
  status=$?
  # The cases as pytest reported them in the machine; their closing lines
  # join the tally.
  grep -E '^(vm:|e2e/|FAILED|ERROR|=+ .* in [0-9.]+s)' "$root/build/vm/console.log" 2>/dev/null
  echo "32-bit setup.exe ran under emulation in $((SECONDS - started)) s (console: build/vm/console.log)"
  return "$status"
}

# The machine's one probe, also behind the session's choice of build.
if /usr/bin/python3 "$root/tests/harness/wine_session.py" runs-32bit >/dev/null; then
  E2E_RUNS_32BIT=yes
else
  E2E_RUNS_32BIT=no
fi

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
