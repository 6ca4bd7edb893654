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
#                  unix-side tear-down of the wine loader is left out); the
#                  ideal is one poll interval plus one enumeration
#   start latency  launch_meter starts setup.exe -> the installer's first line
#                  of code, next to launch_meter starting the installer itself
#   CPU per minute the launcher's user+system time while it waits a minute on
#                  an open installer window, from /proc on the host
#   peak memory    the launcher's peak resident set on the host (VmHWM): Wine's
#                  own DLLs included, so it is Wine's floor plus ours
#   size/imports   of setup.exe
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
runs=${BENCH_RUNS:-20}
poll_ms=200

"$root/scripts/build.sh" >/dev/null
cmake --build build/windows -j "$(nproc)" >/dev/null
setup_exe=build/windows/setup.exe
fixture_exe=build/windows/tests/fixture/fake_installer.exe
meter_exe=build/windows/launch_meter.exe

# shellcheck source=../tests/e2e/wine_session.sh
source tests/e2e/wine_session.sh
trap wine_session_stop EXIT
wine_session_start "$root/build/bench-session" >/dev/null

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

# Exit latency, with the window's lifetime stepped across the poll interval so
# that the close falls at every phase of the launcher's polling.
exit_latencies=()
for ((i = 0; i < runs; i++)); do
  : >"$log"
  line=$(FAKE_INSTALLER_WINDOW_MS=$((1000 + i * poll_ms / runs)) meter "$(winpath "$work/disc/setup.exe")")
  exit_latencies+=($(($(field ended_ms "$line") - $(logged window-closed))))
done
read -r exit_median exit_max < <(printf '%s\n' "${exit_latencies[@]}" | stats)

# Start latency: through the launcher, and the installer started directly.
via=()
direct=()
for ((i = 0; i < 10; i++)); do
  : >"$log"
  line=$(FAKE_INSTALLER_WINDOW_MS=100 meter "$(winpath "$work/disc/setup.exe")")
  via+=($(($(logged start) - $(field started_ms "$line"))))
  : >"$log"
  line=$(FAKE_INSTALLER_WINDOW_MS=100 meter "$(winpath "$work/disc/English/setup.exe")")
  direct+=($(($(logged start) - $(field started_ms "$line"))))
done
read -r via_median _ < <(printf '%s\n' "${via[@]}" | stats)
read -r direct_median _ < <(printf '%s\n' "${direct[@]}" | stats)

# CPU and memory over a minute of waiting on an open window, read from the
# launcher's unix process (the one whose command line is the disc's setup.exe).
: >"$log"
FAKE_INSTALLER_WINDOW_MS=70000 wine "$(winpath "$work/disc/setup.exe")" </dev/null >/dev/null 2>&1 &
wine_pid=$!
launcher_pid=""
for ((i = 0; i < 100; i++)); do
  [[ -n "$(logged window-shown)" ]] && break
  sleep 0.1
done
for pid in $(pgrep -f 'disc.setup\.exe' || true); do
  if tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -q 'English'; then continue; fi
  launcher_pid=$pid
done
ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
hz=$(getconf CLK_TCK)
sleep 2
cpu_start=$(ticks "$launcher_pid")
sleep 60
cpu_end=$(ticks "$launcher_pid")
peak_kb=$(sed -n 's/^VmHWM: *\([0-9]*\) kB/\1/p' "/proc/$launcher_pid/status")
wait "$wine_pid" || true
cpu_ms_per_min=$(((cpu_end - cpu_start) * 1000 / hz))

size=$(stat -c %s "$setup_exe")
imports=$(i686-w64-mingw32-objdump -p "$setup_exe" | sed -n 's/.*DLL Name: //p' | tr '\n' ' ')

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
table=$(
  cat <<TABLE
| figure | measured | ideal | ratio |
|---|---|---|---|
| exit latency, median of $runs (ms) | $exit_median | $poll_ms | $(ratio "$exit_median" $poll_ms) |
| exit latency, maximum of $runs (ms) | $exit_max | $poll_ms | $(ratio "$exit_max" $poll_ms) |
| start latency via setup.exe, median of 10 (ms) | $via_median | $direct_median (installer started directly) | $(ratio "$via_median" "$direct_median") |
| CPU while waiting (ms per minute) | $cpu_ms_per_min | 0 (goal: under 60, 0.1% of a core) | $(awk -v c="$cpu_ms_per_min" 'BEGIN { printf "%.3f%% of a core", c / 600 }') |
| peak resident set under Wine (KiB) | $peak_kb | Wine's own floor | |
| size of setup.exe (bytes) | $size | | |
| imports | $imports | KERNEL32 USER32 ADVAPI32 | |
TABLE
)
{
  echo "# Launcher figures"
  echo
  echo "Measured by \`bench/run_bench.sh\` on $(date -u +%Y-%m-%d), $(nproc) cores, Wine $(wine --version 2>/dev/null), in Xvfb."
  echo
  echo "$table"
  echo
  echo "Exit latencies (ms): ${exit_latencies[*]}"
} >"$root/bench/results.md"
echo "$table"
