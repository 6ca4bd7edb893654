#!/usr/bin/env bash
# Runs each libFuzzer target for SECONDS (default 20) from its seed corpus.
# Any crash, sanitizer finding or wrong judgement fails the run; the input
# that caused it is left in build/fuzz-findings/.
# Usage: fuzz.sh [SECONDS]   (the test command runs it short; run it long by hand)
set -euo pipefail
root=$(CDPATH="" cd -- "$(dirname -- "$0")/.." && pwd)
seconds=${1:-20}
build="$root/build/sanitize"
"$root/scripts/install_deps.sh" test
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DLAUNCHER_SANITIZE=ON -DLAUNCHER_FUZZERS=ON >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null

findings="$root/build/fuzz-findings"
mkdir -p "$findings"
# The watch's inputs are timelines of up to two dozen processes (and a run
# of up to 70 alike), three strangers and four windows, all within 640
# bytes: at that length from the first input on (libFuzzer otherwise lets
# lengths grow slowly, and a short pass would stay at a process or two).
options() {
  case $1 in
    watch_fuzzer) echo "-max_len=640 -len_control=0" ;;
    *) echo "-max_len=4096" ;;
  esac
}

for fuzzer in command_line_fuzzer version_text_fuzzer installer_choice_fuzzer watch_fuzzer; do
  # Grow a scratch corpus from the seeds, so the tree stays as committed.
  corpus="$build/corpus/$fuzzer"
  mkdir -p "$corpus"
  cp -n "$root/tests/fuzz/corpus/$fuzzer/"* "$corpus/"
  # shellcheck disable=SC2046
  if ! "$build/$fuzzer" -max_total_time="$seconds" $(options "$fuzzer") -print_final_stats=1 \
    -artifact_prefix="$findings/$fuzzer-" "$corpus" >"$build/$fuzzer.log" 2>&1; then
    tail -n 40 "$build/$fuzzer.log"
    echo "fuzz: $fuzzer FAILED (input in $findings)"
    exit 1
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/$fuzzer.log")
  echo "fuzz: $fuzzer ok, $runs inputs in ${seconds}s"
done
# How rich the timelines were that the watch's pass reached.
"$build/watch_timeline" --summary "$build/corpus/watch_fuzzer/"* | sed 's/^/fuzz: watch_fuzzer /' | cut -c1-400
