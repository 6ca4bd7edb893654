#!/usr/bin/env bash
# scripts/make_disc.sh interrupted while it places its results. A stand-in
# for ln (which places the image) or mv (which places the disc) runs the real
# tool and then sleeps, and the run's whole process group gets SIGINT or
# SIGTERM during that sleep, as from Ctrl-C or a CI job's time-out. Each run
# must leave either the whole result, the same as an undisturbed run's, and
# say so, or nothing at all; and no temporary beside the results or in
# TMPDIR.
# shellcheck source=tests/release/lib.sh
source "$(dirname "$0")/lib.sh"

unset SIGN_PASSWORD
export SOURCE_DATE_EPOCH=1700000000
make_installers "$WORK"

mkdir "$WORK/reference"
(cd "$WORK/reference" && "$MAKE_DISC" --english ../en.exe --japanese ../ja.exe --out disc \
  --iso disc.iso) >/dev/null 2>"$WORK/reference.err" ||
  fail "an undisturbed run failed: $(head -n 3 "$WORK/reference.err" | tr '\n' '|')"
REFERENCE=$(snapshot "$WORK/reference/disc")

now_ms() { date +%s%3N; }

# interrupt TOOL SIGNAL: one run, interrupted while TOOL's stand-in sleeps.
interrupt() {
  local tool=$1 signal=$2 dir=$WORK/$1-$2 real run_pid status deadline
  mkdir -p "$dir/shims" "$dir/scratch" "$dir/run"
  real=$(command -v "$tool")
  cat >"$dir/shims/$tool" <<SHIM
#!/usr/bin/env bash
"$real" "\$@"
status=\$?
: >"$dir/placing"
sleep 2
exit \$status
SHIM
  chmod +x "$dir/shims/$tool"
  # A new process group, as a terminal gives a command, with the signals a
  # background job would ignore set back to their defaults.
  (cd "$dir/run" && exec setsid env --default-signal=INT,TERM PATH="$dir/shims:$PATH" \
    TMPDIR="$dir/scratch" "$MAKE_DISC" --english ../../en.exe --japanese ../../ja.exe \
    --out disc --iso disc.iso) </dev/null >"$dir/out" 2>"$dir/err" &
  run_pid=$!
  deadline=$(($(now_ms) + 30000))
  until [[ -e "$dir/placing" ]]; do
    (($(now_ms) < deadline)) || { kill -KILL -- -"$run_pid"; fail "$tool/$signal: the run never reached $tool (see $dir/err)"; }
    kill -0 "$run_pid" 2>/dev/null || fail "$tool/$signal: the run ended before $tool (see $dir/err)"
    sleep 0.02
  done
  kill -"$signal" -- -"$run_pid"
  wait "$run_pid"
  status=$?

  local left=""
  [[ ! -d "$dir/run/disc" ]] || left=$(snapshot "$dir/run/disc")
  if [[ -z "$(entries "$dir/run")" ]]; then
    ((status != 0)) || fail "$tool/$signal: nothing was made, yet the run ended with 0"
    OUTCOMES+=" $tool/$signal:nothing($status)"
  else
    [[ "$(entries "$dir/run")" == "disc disc.iso" && "$left" == "$REFERENCE" ]] &&
      cmp -s "$dir/run/disc.iso" "$WORK/reference/disc.iso" ||
      fail "$tool/$signal: left [$(entries "$dir/run")], neither the whole result nor nothing: $(diff <(echo "$REFERENCE") <(echo "$left") | grep '^[<>]' | head -n 3 | tr '\n' '|')"
    grep -q 'interrupted while placing the results; they were finished first and are whole' "$dir/err" ||
      fail "$tool/$signal: the whole result stands, but the run said [$(tr '\n' '|' <"$dir/err")]"
    OUTCOMES+=" $tool/$signal:whole($status)"
  fi
  [[ -z "$(entries "$dir/scratch")" ]] || fail "$tool/$signal: left [$(entries "$dir/scratch")] in TMPDIR"
}

OUTCOMES=""
for tool in ln mv; do
  for signal in INT TERM; do
    interrupt "$tool" "$signal"
  done
done
pass "interrupted while placing, each run left the whole result or nothing:$OUTCOMES"
