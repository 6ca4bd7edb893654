#!/usr/bin/env bash
# Measures the real setup.exe under Wine against what its design allows and
# writes the table to bench/results.md (also printed). Not part of the tests:
# the figures depend on the machine.
#
#   bench/run_bench.sh            (BENCH_RUNS=20 exit-latency runs by default)
#
# Figures:
#   exit latency   installer window closed -> launcher process ended, as
#                  Windows sees it (launch_meter waits on the process, so the
#                  unix-side tear-down of the wine loader is left out); and,
#                  from the installer's own end, where its window closed
#                  earlier and where it showed none (followed through its
#                  job); the goal is what a program waiting on the
#                  installer's process adds: a few milliseconds
#   start latency  launch_meter starts setup.exe -> the installer's first line
#                  of code, next to launch_meter starting the installer itself:
#                  a launcher costs at least a second process start
#   CPU per minute the launcher's CPU time while it waits a minute on an open
#                  installer window, while it follows a minute of an
#                  installer that shows no window (its job's count of
#                  processes once a second), and of one that runs 200 short
#                  helpers meanwhile, from /proc on the host, each next to
#                  a bare loop that reads every window title and sleeps
#                  200 ms, run beside it over the same minute so that the
#                  machine's other load weighs on both alike: under Wine
#                  each title read is a call to the Wine server, which sets
#                  the floor
#   peak memory    the launcher's peak resident set on the host (VmHWM), Wine's
#                  own DLLs included, next to the same bare loop's
#   size/imports   of setup.exe
set -euo pipefail
root=$(CDPATH="" cd -- "$(dirname -- "$0")/.." && pwd)
cd "$root"
runs=${BENCH_RUNS:-20}
poll_ms=200
# What a launcher woken at the installer's end should add: a program that
# waits on the installer's process itself wakes within a millisecond or two.
wake_goal_median_ms=10
wake_goal_max_ms=40

# The rest runs inside a Wine session of the test harness's, which chooses the
# build this machine can run (the 64-bit twin where it runs no 32-bit code),
# builds its tree, and stops Xvfb and Wine again on every way out.
if [[ -z "${WINE_SESSION_DIR:-}" ]]; then
  "$root/scripts/install_deps.sh" test
  exec /usr/bin/python3 "$root/tests/harness/wine_session.py" run --state "$root/build/bench-session" \
    -- "$0" "$@"
fi
echo "bench: $E2E_BUILD_REASON" >&2
# Size and imports are always the shipped file's.
"$root/scripts/build.sh" >/dev/null
shipped_exe=out/setup.exe
setup_exe=$E2E_TREE/setup.exe
fixture_exe=$E2E_TREE/tests/fixture/fake_installer.exe
meter_exe=$E2E_TREE/launch_meter.exe

work="$root/build/bench/run"
rm -rf "$work"
mkdir -p "$work/disc/English" "$work/disc/Japanese"
cp "$setup_exe" "$work/disc/setup.exe"
cp "$fixture_exe" "$work/disc/English/setup.exe"
cp "$fixture_exe" "$work/disc/Japanese/setup.exe"
winpath() { echo "Z:${1//\//\\}"; }
log="$work/installer.log"
export FAKE_INSTALLER_LOG
FAKE_INSTALLER_LOG=$(winpath "$log")
export LC_ALL=en_US.UTF-8

# One metered run; prints launch_meter's key=value line.
meter() { wine "$meter_exe" "$@" </dev/null 2>/dev/null | tr -d '\r'; }
field() { sed -n "s/.*$1=\([-0-9]*\).*/\1/p" <<<"$2"; }
# The last logged time of an event of the installer.
logged() { awk -F'\t' -v e="$1" '$3 == e { t = $1 } END { print t }' "$log"; }

stats() { # median and maximum of the numbers on stdin
  sort -n | awk '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; print m, v[NR] }'
}

# Warm Wine up so the first measured run pays no one-off costs.
FAKE_INSTALLER_WINDOW_MS=300 meter "$(winpath "$work/disc/setup.exe")" >/dev/null

progress() { echo "bench: $* ($(date +%T))" >&2; }
progress "exit latency, $runs runs"

# Exit latency, with the window's lifetime stepped across the poll interval so
# that the close falls at every phase of the launcher's polling.
exit_latencies=()
for ((i = 0; i < runs; i++)); do
  : >"$log"
  line=$(FAKE_INSTALLER_WINDOW_MS=$((1000 + i * poll_ms / runs)) meter "$(winpath "$work/disc/setup.exe")")
  exit_latencies+=($(($(field ended_ms "$line") - $(logged window-closed))))
done
read -r exit_median exit_max < <(printf '%s\n' "${exit_latencies[@]}" | stats)

# The same where the window closes and its process runs on (300 ms and a
# step more): the launcher ends with that process, whose code it passes on;
# and for an installer that shows no window, followed through its job.
# Both from the installer's own end.
linger_latencies=()
windowless_latencies=()
for ((i = 0; i < runs; i++)); do
  : >"$log"
  line=$(FAKE_INSTALLER_WINDOW_MS=1000 FAKE_INSTALLER_LINGER_MS=$((300 + i * poll_ms / runs)) \
    meter "$(winpath "$work/disc/setup.exe")")
  linger_latencies+=($(($(field ended_ms "$line") - $(logged exit))))
  : >"$log"
  line=$(FAKE_INSTALLER_NO_WINDOW=1 FAKE_INSTALLER_DELAY_MS=$((1000 + i * poll_ms / runs)) \
    meter "$(winpath "$work/disc/setup.exe")")
  windowless_latencies+=($(($(field ended_ms "$line") - $(logged exit))))
done
read -r linger_median linger_max < <(printf '%s\n' "${linger_latencies[@]}" | stats)
read -r windowless_median windowless_max < <(printf '%s\n' "${windowless_latencies[@]}" | stats)

progress "start latency"
# Start latency: through the launcher, and the installer started directly.
via=()
direct=()
for ((i = 0; i < 10; i++)); do
  : >"$log"
  # Long enough for a poll to see it: a window missed between polls would
  # hold the launcher for its whole grace period.
  line=$(FAKE_INSTALLER_WINDOW_MS=600 meter "$(winpath "$work/disc/setup.exe")")
  via+=($(($(logged start) - $(field started_ms "$line"))))
  : >"$log"
  line=$(FAKE_INSTALLER_WINDOW_MS=600 meter "$(winpath "$work/disc/English/setup.exe")")
  direct+=($(($(logged start) - $(field started_ms "$line"))))
done
read -r via_median _ < <(printf '%s\n' "${via[@]}" | stats)
read -r direct_median _ < <(printf '%s\n' "${direct[@]}" | stats)

progress "a minute of waiting, launcher and baseline"
# CPU and memory over a minute of waiting, read on the host from the unix
# process that carries the Windows one (Wine runs each in a process of its
# own, named by its Windows path), against the baseline that does only the
# least work a 200 ms window watch can do.
wait_minute_ms=60000
unix_pid() { # the newest process whose command line starts with $1
  local pid
  for pid in $(pgrep -n -f "^$1" || true); do echo "$pid"; done
}
cpu_ns() { awk '{ total += $1 } END { print total }' /proc/"$1"/task/*/schedstat; }
peak_kb() { sed -n 's/^VmHWM:[[:space:]]*\([0-9]*\) kB/\1/p' "/proc/$1/status"; }
# The newest process matching PATTERN, waited for up to ten seconds.
find_pid() {
  local pid="" i
  for ((i = 0; i < 100; i++)); do
    pid=$(unix_pid "$1")
    [[ -n "$pid" ]] && break
    sleep 0.1
  done
  [[ -n "$pid" ]] || { echo "no process matching $1" >&2; return 1; }
  echo "$pid"
}
launcher_windows_path=$(winpath "$work/disc/setup.exe")
meter_windows_path=$(winpath "$meter_exe")
# Long enough for the search, the settling and the minute.
run_ms=$((wait_minute_ms + 15000))
# measure_beside: the CPU ns over one minute of the launcher just started
# and of a bare title poll started beside it, over the same minute, so that
# whatever else the machine does weighs on both alike; then the peak KiB of
# each.
measure_beside() {
  wine "$meter_windows_path" --poll-baseline "$run_ms" </dev/null >/dev/null 2>&1 &
  local poll=$!
  local pid poll_pid
  pid=$(find_pid "${launcher_windows_path//\\/\\\\}")
  poll_pid=$(find_pid "${meter_windows_path//\\/\\\\}")
  sleep 2
  local before poll_before after poll_after
  before=$(cpu_ns "$pid")
  poll_before=$(cpu_ns "$poll_pid")
  sleep $((wait_minute_ms / 1000))
  after=$(cpu_ns "$pid")
  poll_after=$(cpu_ns "$poll_pid")
  echo "$((after - before)) $((poll_after - poll_before)) $(peak_kb "$pid") $(peak_kb "$poll_pid")"
  wait "$poll"
}

: >"$log"
FAKE_INSTALLER_WINDOW_MS=$run_ms wine "$launcher_windows_path" </dev/null >/dev/null 2>&1 &
waiting=$!
read -r launcher_cpu_ns baseline_cpu_ns launcher_peak_kb baseline_peak_kb < <(measure_beside)
wait "$waiting"
# An installer that shows no window: the launcher follows its processes
# through their job, on top of the title watch.
: >"$log"
FAKE_INSTALLER_NO_WINDOW=1 FAKE_INSTALLER_DELAY_MS=$run_ms wine "$launcher_windows_path" </dev/null >/dev/null 2>&1 &
waiting=$!
read -r windowless_cpu_ns windowless_baseline_cpu_ns _ _ < <(measure_beside)
wait "$waiting"
# The same installer running 200 short helpers one after another.
: >"$log"
FAKE_INSTALLER_NO_WINDOW=1 FAKE_INSTALLER_HELPERS=200 FAKE_INSTALLER_DELAY_MS=$run_ms \
  wine "$launcher_windows_path" </dev/null >/dev/null 2>&1 &
waiting=$!
read -r helpers_cpu_ns helpers_baseline_cpu_ns _ _ < <(measure_beside)
wait "$waiting"
launcher_cpu_ms=$((launcher_cpu_ns / 1000000))
windowless_cpu_ms=$((windowless_cpu_ns / 1000000))
helpers_cpu_ms=$((helpers_cpu_ns / 1000000))
baseline_cpu_ms=$((baseline_cpu_ns / 1000000))
windowless_baseline_cpu_ms=$((windowless_baseline_cpu_ns / 1000000))
helpers_baseline_cpu_ms=$((helpers_baseline_cpu_ns / 1000000))

size=$(stat -c %s "$shipped_exe")
imports=$(i686-w64-mingw32-objdump -p "$shipped_exe" | sed -n 's/.*DLL Name: //p' | tr '\n' ' ')

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
percent() { awk -v c="$1" 'BEGIN { printf "%.3f%%", c / 600 }'; }
table=$(
  cat <<TABLE
| figure | measured | ideal | ratio |
|---|---|---|---|
| exit latency, window closed, median of $runs (ms) | $exit_median | $wake_goal_median_ms | $(ratio "$exit_median" $wake_goal_median_ms) |
| exit latency, window closed, maximum of $runs (ms) | $exit_max | $wake_goal_max_ms | $(ratio "$exit_max" $wake_goal_max_ms) |
| exit latency, window closed and its process ending later, median of $runs (ms) | $linger_median | $wake_goal_median_ms | $(ratio "$linger_median" $wake_goal_median_ms) |
| exit latency, window closed and its process ending later, maximum of $runs (ms) | $linger_max | $wake_goal_max_ms | $(ratio "$linger_max" $wake_goal_max_ms) |
| exit latency, windowless installer through its job, median of $runs (ms) | $windowless_median | $wake_goal_median_ms | $(ratio "$windowless_median" $wake_goal_median_ms) |
| exit latency, windowless installer through its job, maximum of $runs (ms) | $windowless_max | $wake_goal_max_ms | $(ratio "$windowless_max" $wake_goal_max_ms) |
| start latency via setup.exe, median of 10 (ms) | $via_median | $((2 * ${direct_median%.*})) (two process starts; one, the installer started directly: $direct_median) | $(ratio "$via_median" $((2 * ${direct_median%.*}))) |
| CPU while waiting on an open window (ms per minute) | $launcher_cpu_ms ($(percent "$launcher_cpu_ms") of a core) | $baseline_cpu_ms (bare 200 ms title poll) | $(ratio "$launcher_cpu_ms" "$baseline_cpu_ms") |
| CPU while a windowless installer runs (ms per minute) | $windowless_cpu_ms ($(percent "$windowless_cpu_ms") of a core) | $windowless_baseline_cpu_ms (bare 200 ms title poll) | $(ratio "$windowless_cpu_ms" "$windowless_baseline_cpu_ms") |
| CPU while a windowless installer runs 200 short helpers (ms per minute) | $helpers_cpu_ms ($(percent "$helpers_cpu_ms") of a core) | $helpers_baseline_cpu_ms (bare 200 ms title poll) | $(ratio "$helpers_cpu_ms" "$helpers_baseline_cpu_ms") |
| peak resident set under Wine (KiB) | $launcher_peak_kb | $baseline_peak_kb (bare title poll) | $(ratio "$launcher_peak_kb" "$baseline_peak_kb") |
| size of the shipped setup.exe (bytes) | $size | | |
| imports | $imports | KERNEL32 USER32 ADVAPI32 | |
TABLE
)
{
  echo "# Launcher figures"
  echo
  echo "Measured by \`bench/run_bench.sh\` on $(date -u +%Y-%m-%d), $(nproc) cores, Wine $(wine --version 2>/dev/null), in Xvfb; the run-time figures from the $E2E_BUILD_REASON."
  echo
  echo "$table"
  echo
  echo "Exit latencies (ms), window closed: ${exit_latencies[*]}"
  echo
  echo "Window closed and its process ending later: ${linger_latencies[*]}"
  echo
  echo "Windowless installer through its job: ${windowless_latencies[*]}"
} >"$root/bench/results.md"
echo "$table"
