#!/usr/bin/env bash
# One end-to-end case of the launcher under Wine.
#
#   source tests/e2e/wine_session.sh
#   trap wine_session_stop EXIT
#   wine_session_start "$STATE_DIR"
#   SETUP_EXE=... FAKE_INSTALLER_EXE=... E2E_WORK=... tests/e2e/run_case.sh CASE
#
# Needs a started session (DISPLAY, WINEPREFIX, WINEARCH, WINEDEBUG and
# WINEDLLOVERRIDES exported) and:
#   SETUP_EXE           the launcher under test
#   FAKE_INSTALLER_EXE  tests/fixture/fake_installer.exe
#   WINDOW_PROBE_EXE    tests/fixture/window_probe.exe; defaults to the one
#                       beside FAKE_INSTALLER_EXE
#   PLANTED_LIBRARY_DLL tests/fixture/planted_library.dll; defaults to the one
#                       beside FAKE_INSTALLER_EXE
#   LAUNCH_METER_EXE    bench/launch_meter.exe, which reads the launcher's
#                       whole exit status inside Wine (a unix parent sees
#                       only its low 8 bits)
#   E2E_WORK            scratch folder; each run makes a fresh CASE.XXXX in it
#                       and leaves it there to look at
# Optional:
#   E2E_CASE_TIMEOUT    seconds before a launcher is taken for hung (30)
#   E2E_EXIT_BOUND_MS   longest accepted time from the title window closing to
#                       the launcher's exit, as the host sees it (700)
#   E2E_PROMPT_MS       longest accepted run without an installer (1000)
#
# Exit 0 and one "ok CASE: figures" line on stdout on a pass; otherwise exit 1
# and one "FAIL CASE: reason" line on stderr. Run cases one after another: the
# windows they watch for are global to the session.
#
# Cases (`run_case.sh --list` names them, one a line):
#   english, japanese        LC_ALL picks the installer, started by its bare
#                            path, in the launcher's current directory
#   japanese-folder          the same from a folder with a Japanese name
#   folder-with-blank        a blank in the path: the command line is quoted
#   unspellable-folders      from folders (and current folders) named outside
#                            the code page: Polish, Cyrillic, beyond the
#                            16-bit plane with a blank, Japanese on an English
#                            system; under an English and a Japanese locale
#   stays-while-window-open  the launcher outlives the window, and not by much
#   hidden-window            a hidden window with the title counts
#   late-window              the window comes 1.5 s after the start
#   handover                 the window comes from a second process
#   handover-late-window     ...and late, when the first one is long gone
#   near-miss-title          windows titled nearly like ours don't end the wait
#   missing-installer        no folder for the language: one box that names
#                            the installer and the reason, in English and in
#                            Japanese; after OK the system's error as status
#   not-a-program            an installer that is no program: the same box,
#                            and its error as status
#   no-own-window            the launcher owns no top-level window
#   exit-codes               the installer's exit code is the launcher's:
#                            0, 3010, 1641, 1603, and after a hand-over the
#                            second process's
#   lingering-installer      a window's process still running 10 s after its
#                            window: the started process's code if it has
#                            ended, else 0
#   one-setup                two launchers started together: one installer,
#                            and the other ends before its window closes with
#                            1618; a launcher started afterwards runs as usual
#   autorun-stops            -autorun over the same or a newer version: ends
#                            silently, nothing started
#   autorun-goes-on          -autorun over an older version or none: starts
#   question-yes             by hand over a newer version: the overwrite
#                            question, exact text and caption; Yes starts
#   question-no              ...and No ends the run with nothing started
#   planted-libraries        libraries left beside the launcher and in its
#                            current folder under system libraries' names
#                            are never loaded into it: in a plain run, and
#                            with the overwrite question answered No
#
# The installed version lives in the prefix's registry, which outlasts a
# case: every case starts from no product key at all and sets its own.
#
# Wine 8 takes the thread locale and ANSI code page from LC_ALL (0x0411 and
# 932 for ja_JP.UTF-8, 0x0409 and 1252 for en_US.UTF-8 or C). The language
# cases check what the fake installer saw, so a locale that isn't generated
# fails as such instead of as a wrong choice.
#
# The fake installer logs with host-clock timestamps, so its log and
# `date +%s%3N` taken here compare directly.

set -u

CASE=${1:-}
TITLE="Sorvel 3.0 Setup"
CASE_TIMEOUT=${E2E_CASE_TIMEOUT:-30}
EXIT_BOUND_MS=${E2E_EXIT_BOUND_MS:-700}
PROMPT_MS=${E2E_PROMPT_MS:-1000}

# ROW names the table row a case is at, when it has rows.
fail() {
  echo "FAIL ${CASE:-?}: ${ROW:+$ROW: }$*" >&2
  exit 1
}

pass() {
  echo "ok $CASE: $*"
  exit 0
}

now_ms() { date +%s%3N; }

CASES="english japanese japanese-folder folder-with-blank unspellable-folders
  stays-while-window-open hidden-window late-window handover handover-late-window
  near-miss-title missing-installer not-a-program no-own-window exit-codes lingering-installer
  one-setup autorun-stops autorun-goes-on question-yes question-no planted-libraries"
if [[ "$CASE" == --list ]]; then
  printf '%s\n' $CASES
  exit 0
fi
[[ " $(echo $CASES) " == *" $CASE "* ]] || fail "unknown case '$CASE' (run_case.sh --list names them)"

for var in SETUP_EXE FAKE_INSTALLER_EXE E2E_WORK; do
  [[ -n "${!var:-}" ]] || fail "$var is not set"
done
for var in WINEPREFIX DISPLAY; do
  [[ -n "${!var:-}" ]] || fail "$var is not set (start a session with wine_session.sh first)"
done
[[ -f "$SETUP_EXE" ]] || fail "no launcher at SETUP_EXE=$SETUP_EXE"
[[ -f "$FAKE_INSTALLER_EXE" ]] || fail "no fixture at FAKE_INSTALLER_EXE=$FAKE_INSTALLER_EXE"
WINDOW_PROBE_EXE=${WINDOW_PROBE_EXE:-$(dirname "$FAKE_INSTALLER_EXE")/window_probe.exe}
PLANTED_LIBRARY_DLL=${PLANTED_LIBRARY_DLL:-$(dirname "$FAKE_INSTALLER_EXE")/planted_library.dll}
LAUNCH_METER_EXE=${LAUNCH_METER_EXE:-}

# Whatever the caller had, fixture settings come from the case alone.
unset FAKE_INSTALLER_WINDOW_MS FAKE_INSTALLER_DELAY_MS FAKE_INSTALLER_TITLE \
  FAKE_INSTALLER_HIDDEN FAKE_INSTALLER_HANDOVER FAKE_INSTALLER_NO_WINDOW \
  FAKE_INSTALLER_EXIT_CODE FAKE_INSTALLER_HANDOVER_EXIT_CODE FAKE_INSTALLER_LINGER_MS \
  PLANTED_LIBRARY_LOG

mkdir -p "$E2E_WORK" || fail "cannot make E2E_WORK=$E2E_WORK"
E2E_WORK=$(cd "$E2E_WORK" && pwd -P)
DIR=$(mktemp -d "$E2E_WORK/${CASE:-none}.XXXX") || fail "cannot make a folder in $E2E_WORK"

# The Windows name Wine gives a unix path: the drive whose root is the
# longest leading part of it (Z: is / in a default prefix).
windows_path() {
  local unix=$1 link root best_root="" best_drive=""
  for link in "$WINEPREFIX"/dosdevices/[a-z]:; do
    root=$(readlink -f "$link" 2>/dev/null) || continue
    [[ -n "$root" ]] || continue
    if [[ "$root" == / || "$unix" == "$root" || "$unix" == "$root"/* ]]; then
      if ((${#root} > ${#best_root})) || [[ -z "$best_drive" ]]; then
        best_root=$root
        best_drive=${link##*/}
      fi
    fi
  done
  [[ -n "$best_drive" ]] || fail "no Wine drive holds $unix"
  local rest=${unix#"$best_root"}
  [[ "$best_root" == / ]] && rest=/${unix#/}
  rest=${rest//\//\\}
  echo "${best_drive^^}${rest:-\\}"
}

# A folder for one launcher run: its log, current directory and results. A
# case runs once in DIR itself, or once per table row in a sub-folder.
use_run() {
  RUN=$1
  mkdir -p "$RUN/cwd" || fail "cannot make $RUN"
  LOG=$RUN/fixture.log
  export FAKE_INSTALLER_LOG
  FAKE_INSTALLER_LOG=$(windows_path "$LOG")
  LAUNCHER_JOB=
}
use_run "$DIR"

PRODUCT_KEY='HKCU\Software\Talvorth\Sorvel\3.0'

# set_installed_version TEXT, or no argument for no product key at all.
set_installed_version() {
  timeout 30 wine reg delete "$PRODUCT_KEY" /f </dev/null >/dev/null 2>&1
  if [[ $# -gt 0 ]]; then
    timeout 30 wine reg add "$PRODUCT_KEY" /v Version /t REG_SZ /d "$1" /f \
      </dev/null >/dev/null 2>&1 || fail "cannot store version $1 in $PRODUCT_KEY"
  fi
}
set_installed_version

# A disc folder: the launcher as setup.exe, and the fixture as each named
# language's installer.
lay_disc() {
  local disc=$1 lang
  shift
  mkdir -p "$disc" || fail "cannot make $disc"
  cp "$SETUP_EXE" "$disc/setup.exe" || fail "cannot copy the launcher to $disc"
  for lang in "$@"; do
    mkdir -p "$disc/$lang" && cp "$FAKE_INSTALLER_EXE" "$disc/$lang/setup.exe" ||
      fail "cannot copy the fixture to $disc/$lang"
  done
}

# Starts the launcher in the background from a current directory of its own,
# so a launcher that hands the installer any other one is caught.
# LAUNCH_TIMEOUT (seconds) stops it sooner than CASE_TIMEOUT on purpose.
# METERED=1 starts it through launch_meter, whose line in $RUN/wine.out
# holds the launcher's whole exit status (metered_status reads it).
launch() {
  local disc=$1 locale=$2
  local program=("$disc/setup.exe")
  if [[ -n "${METERED:-}" ]]; then
    [[ -f "$LAUNCH_METER_EXE" ]] || fail "no launch_meter at LAUNCH_METER_EXE=$LAUNCH_METER_EXE"
    program=("$LAUNCH_METER_EXE" "$(windows_path "$disc/setup.exe")")
  fi
  START_MS=$(now_ms)
  (
    cd "$RUN/cwd" || exit 99
    LC_ALL=$locale timeout -k 5 "${LAUNCH_TIMEOUT:-$CASE_TIMEOUT}" wine "${program[@]}" \
      ${LAUNCH_ARGUMENT:+"$LAUNCH_ARGUMENT"} \
      </dev/null >"$RUN/wine.out" 2>&1
    echo $? >"$RUN/rc"
    now_ms >"$RUN/end_ms"
  ) </dev/null >/dev/null 2>&1 &
  LAUNCHER_JOB=$!
}

# Waits for the launcher, then for every fake installer it set going, so the
# log is whole before anyone reads it.
await_launcher() {
  wait "$LAUNCHER_JOB"
  LAUNCHER_JOB=
  RC=$(cat "$RUN/rc" 2>/dev/null)
  END_MS=$(cat "$RUN/end_ms" 2>/dev/null)
  settle
}

# The launcher that await_launcher waited for ended by itself, with status 0.
expect_clean_exit() {
  [[ "$RC" != 124 && "$RC" != 137 ]] || fail "launcher still running after ${CASE_TIMEOUT} s (killed)"
  [[ "$RC" == 0 ]] || fail "launcher exited with status $RC (see $RUN/wine.out)"
}

finish_launcher() {
  await_launcher
  expect_clean_exit
}

launcher_running() { [[ ! -f "$RUN/rc" ]]; }

# The exit status Windows saw of a METERED launcher.
metered_status() {
  local status
  status=$(sed -n 's/.*exit_code=\([0-9]*\).*/\1/p' "$RUN/wine.out" | tr -d '\r')
  [[ -n "$status" ]] || fail "launch_meter reported no exit status (see $RUN/wine.out)"
  echo "$status"
}

# Log access. Lines: ms <TAB> pid <TAB> event [<TAB> key=value]...
count_events() {
  [[ -f "$LOG" ]] || { echo 0; return; }
  awk -F'\t' -v e="$1" '$3 == e { n++ } END { print n + 0 }' "$LOG"
}

# event_ms EVENT [PID]: time of the first such event
event_ms() {
  [[ -f "$LOG" ]] || return 0
  awk -F'\t' -v e="$1" -v p="${2:-}" '$3 == e && (p == "" || $2 == p) { print $1; exit }' "$LOG"
}

# event_pid EVENT: process that logged the first such event
event_pid() {
  [[ -f "$LOG" ]] || return 0
  awk -F'\t' -v e="$1" '$3 == e { print $2; exit }' "$LOG"
}

# event_field EVENT KEY [PID]
event_field() {
  [[ -f "$LOG" ]] || return 0
  awk -F'\t' -v e="$1" -v k="$2=" -v p="${3:-}" '
    $3 == e && (p == "" || $2 == p) {
      for (i = 4; i <= NF; i++) if (index($i, k) == 1) { print substr($i, length(k) + 1); exit }
      exit
    }' "$LOG"
}

wait_for_event() {
  local event=$1 limit_ms=$2 deadline
  deadline=$(($(now_ms) + limit_ms))
  while (($(count_events "$event") == 0)); do
    (($(now_ms) < deadline)) || return 1
    sleep 0.05
  done
}

# Every fake installer that started, handed-over copies included, has ended.
fixtures_done() {
  [[ -f "$LOG" ]] || return 0
  awk -F'\t' '
    $3 == "start" { started[$2] = 1 }
    $3 == "exit" { ended[$2] = 1 }
    $3 == "handover" { for (i = 4; i <= NF; i++) if ($i ~ /^child=/) started[substr($i, 7)] = 1 }
    END { for (p in started) if (!(p in ended)) exit 1 }' "$LOG"
}

# Leaves no launcher or fixture behind to put a title window in the next
# case's way.
settle() {
  [[ -n "${LAUNCHER_JOB:-}" ]] && wait "$LAUNCHER_JOB" 2>/dev/null
  LAUNCHER_JOB=
  # An installer started just before the launcher ended may not have logged
  # yet; it does within a few hundred ms.
  local deadline=$(($(now_ms) + 1000))
  while [[ ! -f "$LOG" ]] && (($(now_ms) < deadline)); do
    sleep 0.05
  done
  deadline=$(($(now_ms) + 15000))
  until fixtures_done; do
    if (($(now_ms) >= deadline)); then
      trap - EXIT
      echo "FAIL ${CASE:-?}: a fake installer is still running 15 s on (see $LOG)" >&2
      exit 1
    fi
    sleep 0.1
  done
}
trap settle EXIT

expect_one_start() {
  local n
  n=$(count_events start)
  ((n == 1)) || fail "expected one installer start, the log has $n"
}

# The installer came from the expected file, with the expected command line,
# in the launcher's current directory.
expect_started() {
  local installer=$1 want_cmdline=$2
  local module cmdline cwd
  module=$(event_field start module)
  [[ "$module" == "$(windows_path "$installer")" ]] ||
    fail "started '$module', expected '$(windows_path "$installer")'"
  cmdline=$(event_field start cmdline)
  [[ "$cmdline" == "$want_cmdline" ]] ||
    fail "installer command line was [$cmdline], expected [$want_cmdline]"
  cwd=$(event_field start cwd)
  [[ "$cwd" == "$(windows_path "$RUN/cwd")" ]] ||
    fail "installer current directory was '$cwd', expected the launcher's '$(windows_path "$RUN/cwd")'"
}

# The locale really reached Wine, or a language case would prove nothing.
expect_lcid() {
  local want=$1 lcid
  lcid=$(event_field start lcid)
  [[ "$lcid" == "$want" ]] ||
    fail "Wine gave thread locale '$lcid', not $want: is the unix locale generated?"
}

# The launcher outlived the window, and not by much: returns the latency.
expect_exit_after_close() {
  local closed_pid=${1:-} closed
  closed=$(event_ms window-closed "$closed_pid")
  [[ -n "$closed" ]] || fail "the fake installer never logged window-closed"
  ((END_MS >= closed)) ||
    fail "launcher exited $((closed - END_MS)) ms before the window closed"
  LATENCY=$((END_MS - closed))
  ((LATENCY <= EXIT_BOUND_MS)) ||
    fail "launcher exited $LATENCY ms after the window closed (bound $EXIT_BOUND_MS ms)"
}

quoted_if_blank() {
  if [[ "$1" == *" "* ]]; then echo "\"$1\""; else echo "$1"; fi
}

# choose_and_start DISC LOCALE LANG LCID: a disc in DISC with both
# installers, run under LOCALE, starts LANG's, by its path alone (quoted
# when it holds a blank), in the launcher's current folder, and the launcher
# leaves soon after its window.
choose_and_start() {
  local disc=$1 locale=$2 lang=$3 lcid=$4 installer
  lay_disc "$disc" English Japanese
  launch "$disc" "$locale"
  finish_launcher
  installer=$disc/$lang/setup.exe
  expect_one_start
  expect_lcid "$lcid"
  expect_started "$installer" "$(quoted_if_blank "$(windows_path "$installer")")"
  expect_exit_after_close
}

# english, japanese, japanese-folder, folder-with-blank: which installer, and
# how it is started.
run_choice() {
  export FAKE_INSTALLER_WINDOW_MS=500
  choose_and_start "$@"
  pass "$(event_field start cmdline), exit ${LATENCY} ms after the window closed"
}

# stays-while-window-open, hidden-window, late-window: the launcher waits for
# the title window however it comes, then leaves soon after it goes.
run_wait() {
  local disc=$DIR/disc
  lay_disc "$disc" English
  launch "$disc" en_US.UTF-8
  wait_for_event window-shown $((CASE_TIMEOUT * 1000)) ||
    fail "the fake installer showed no window (see $LOG)"
  [[ "$(event_field window-shown visible)" == "${WANT_VISIBLE:-1}" ]] ||
    fail "window visible=$(event_field window-shown visible), wanted ${WANT_VISIBLE:-1}"
  finish_launcher
  expect_exit_after_close
  local shown=$(($(event_ms window-shown) - START_MS))
  pass "window shown at +${shown} ms, launcher exit ${LATENCY} ms after it closed"
}

run_handover() {
  local disc=$DIR/disc first child
  lay_disc "$disc" English
  export FAKE_INSTALLER_HANDOVER=1
  launch "$disc" en_US.UTF-8
  finish_launcher
  first=$(event_pid handover)
  [[ -n "$first" ]] || fail "the fake installer did not hand over (see $LOG)"
  child=$(event_field handover child)
  [[ "$(event_field start ppid "$child")" == "$first" ]] ||
    fail "the window process $child was not started by the first installer $first"
  local first_exit closed
  first_exit=$(event_ms exit "$first")
  closed=$(event_ms window-closed "$child")
  [[ -n "$first_exit" && -n "$closed" ]] || fail "incomplete handover log (see $LOG)"
  # Else the case can't tell waiting for the window from waiting for the
  # process.
  ((first_exit < closed)) || fail "the first installer outlived the window; the case proves nothing"
  expect_exit_after_close "$child"
  pass "first installer gone at +$((first_exit - START_MS)) ms, launcher exit ${LATENCY} ms after the second's window closed"
}

# unspellable-folders: a user profile named outside the system code page is
# common, and downloads folders live under it. The launcher's folder and its
# current folder both carry the name; the installer must come from there and
# start there.
run_unspellable_folders() {
  local row=0 locale folder lang lcid names=""
  export FAKE_INSTALLER_WINDOW_MS=300
  while IFS='|' read -r locale folder lang lcid; do
    row=$((row + 1))
    ROW="[$folder] under $locale"
    use_run "$DIR/$folder $row"
    choose_and_start "$RUN/$folder/Downloads" "$locale" "$lang" "$lcid"
    names="$names, $ROW"
  done <<'ROWS'
en_US.UTF-8|Michał|English|0x0409
en_US.UTF-8|Дмитрий|English|0x0409
en_US.UTF-8|📦 Box|English|0x0409
en_US.UTF-8|ソフト|English|0x0409
ja_JP.UTF-8|Michał|Japanese|0x0411
ja_JP.UTF-8|Дмитрий|Japanese|0x0411
ja_JP.UTF-8|📦 Box|Japanese|0x0411
ROWS
  ROW=
  pass "started from and in ${names#, }"
}

# The launcher's one box, captioned "Sorvel", read from inside Wine into
# $RUN/box.txt: a line for each of its texts, the message (line breaks as
# <0x0a>) and the buttons, in the order Wine keeps its controls.
read_box() {
  [[ -f "$WINDOW_PROBE_EXE" ]] || fail "no window probe at $WINDOW_PROBE_EXE"
  # The probe finds the box by its exact caption, so a pass proves the caption.
  LC_ALL=en_US.UTF-8 timeout 30 wine "$WINDOW_PROBE_EXE" --text Sorvel --wait 15000 \
    </dev/null >"$RUN/box.txt" 2>"$RUN/probe.err" ||
    fail "no window captioned [Sorvel] appeared (see $RUN/box.txt)"
}

# press_in_box KEY: answers the box at the keyboard.
press_in_box() {
  local box
  box=$(xdotool search --name '^Sorvel$' | head -n 1)
  [[ -n "$box" ]] || fail "xdotool cannot see the box"
  xdotool windowfocus "$box" >/dev/null 2>&1
  ANSWERED_MS=$(now_ms)
  xdotool key "$1" || fail "xdotool could not press $1"
}

# expect_failure_box INSTALLER SENTENCE CODE: the box names the installer
# and the system's reason for CODE after our own sentence, offers OK alone,
# and, once OK is pressed, the launcher ends at once with CODE as its status
# and nothing started.
expect_failure_box() {
  local installer=$1 sentence=$2 code=$3 message path reason
  read_box
  message=$(grep -F "$sentence" "$RUN/box.txt")
  path=$(windows_path "$installer")
  [[ "$message" == "$sentence<0x0a><0x0a>$path<0x0a><0x0a>"* ]] ||
    fail "the box did not name $path after [$sentence]: [$message]"
  reason=${message#"$sentence<0x0a><0x0a>$path<0x0a><0x0a>"}
  [[ "$reason" == ?*" (error $code)" || "$reason" == ?*"（エラー $code）" ]] ||
    fail "the box gave no reason for error $code: [$reason]"
  local buttons
  buttons=$(grep -vF "$sentence" "$RUN/box.txt" | tr '\n' '|')
  [[ "$buttons" == "OK|" ]] || fail "the box offers [$buttons], not OK alone"
  launcher_running || fail "the launcher ended while its box was still up"
  press_in_box Return
  await_launcher
  [[ "$RC" != 124 && "$RC" != 137 ]] || fail "launcher still running after ${CASE_TIMEOUT} s (killed)"
  [[ "$RC" == "$code" ]] || fail "launcher exited with status $RC, not $code (see $RUN/wine.out)"
  local took=$((END_MS - ANSWERED_MS))
  ((took <= PROMPT_MS)) || fail "the launcher ran on $took ms after OK (bound $PROMPT_MS ms)"
  (($(count_events start) == 0)) || fail "an installer was started: $(head -n1 "$LOG")"
  FAILURE_REASON=$reason
}

# missing-installer: Wine, as Windows, answers "path not found" (3) for a
# file in a folder that isn't there.
run_missing() {
  local row=0 locale lang other sentence reasons=""
  while IFS='|' read -r locale lang other sentence; do
    row=$((row + 1))
    ROW="$lang under $locale"
    use_run "$DIR/$lang"
    # The other language stays, so falling back to it counts as starting
    # something.
    lay_disc "$RUN/disc" "$other"
    launch "$RUN/disc" "$locale"
    expect_failure_box "$RUN/disc/$lang/setup.exe" "$sentence" 3
    reasons="$reasons; $locale: [$FAILURE_REASON]"
    ROW=
  done <<'ROWS'
en_US.UTF-8|English|Japanese|The Sorvel 3.0 installer could not be started.
ja_JP.UTF-8|Japanese|English|Sorvel 3.0 のインストーラーを起動できませんでした。
ROWS
  pass "one box naming the missing installer and the reason${reasons}; status 3 after OK, nothing started"
}

run_not_a_program() {
  lay_disc "$DIR/disc" English
  echo "not a program" >"$DIR/disc/English/setup.exe"
  launch "$DIR/disc" en_US.UTF-8
  expect_failure_box "$DIR/disc/English/setup.exe" \
    "The Sorvel 3.0 installer could not be started." 193
  pass "one box naming the installer and [$FAILURE_REASON]; status 193 after OK"
}

# Titles that only resemble ours must not end the wait. A right launcher
# keeps looking (for its grace period) until we stop it, long after such a
# window has gone; a wrong one leaves right after it.
run_near_miss() {
  local title closed row=0
  lay_disc "$DIR/disc" English
  export FAKE_INSTALLER_WINDOW_MS=500
  for title in "sorvel 3.0 setup" "Sorvel 3.0 Setup " "Sorvel 3.0 Setup - Welcome" "Sorvel 3.0"; do
    row=$((row + 1))
    use_run "$DIR/title$row"
    export FAKE_INSTALLER_TITLE=$title
    LAUNCH_TIMEOUT=2.5 launch "$DIR/disc" en_US.UTF-8
    await_launcher
    closed=$(event_ms window-closed)
    [[ -n "$closed" ]] || fail "the fake installer titled [$title] closed no window (see $LOG)"
    if [[ "$RC" != 124 && "$RC" != 137 ]]; then
      ((END_MS >= closed)) ||
        fail "launcher exited (status $RC) before a window titled [$title] had even closed"
      fail "launcher ended its wait (status $RC) $((END_MS - closed)) ms after a window titled [$title], not its own, closed"
    fi
    ((END_MS - closed > EXIT_BOUND_MS)) ||
      fail "stopped the launcher only $((END_MS - closed)) ms after the [$title] window closed; that proves nothing"
  done
  pass "still waiting after windows titled like ours closed ($row titles)"
}

run_no_own_window() {
  # Wine's desktop process owns hidden top-level windows of its own, and every
  # process that makes a window gets a hidden "Default IME" one, so only the
  # launcher's process id tells its windows apart. Wine names that process
  # nowhere but as the fake installer's parent.
  local disc=$DIR/disc launcher fixture
  lay_disc "$disc" English
  export FAKE_INSTALLER_WINDOW_MS=3000
  launch "$disc" en_US.UTF-8
  wait_for_event window-shown $((CASE_TIMEOUT * 1000)) ||
    fail "the fake installer showed no window (see $LOG)"
  [[ -f "$WINDOW_PROBE_EXE" ]] || fail "no window probe at $WINDOW_PROBE_EXE"
  LC_ALL=en_US.UTF-8 timeout 20 wine "$WINDOW_PROBE_EXE" --list \
    </dev/null >"$RUN/windows.txt" 2>"$RUN/probe.err" || fail "window_probe --list failed (see $RUN/probe.err)"
  launcher_running || fail "launcher had already exited when the windows were listed"
  finish_launcher
  fixture=$(event_pid start)
  launcher=$(event_field start ppid)
  [[ -n "$launcher" && "$launcher" != 0 ]] || fail "cannot tell the launcher's process id (ppid '$launcher')"
  awk -F'\t' -v p="$fixture" -v t="$TITLE" '$1 == p && $3 == t { found = 1 } END { exit !found }' \
    "$RUN/windows.txt" || fail "the probe did not see the fake installer's window (see $RUN/windows.txt)"
  local own
  own=$(awk -F'\t' -v p="$launcher" '$1 == p' "$RUN/windows.txt")
  [[ -z "$own" ]] || fail "launcher (pid $launcher) owns top-level windows: $(echo "$own" | tr '\t\n' ' |')"
  pass "launcher pid $launcher owns none of $(wc -l <"$RUN/windows.txt") top-level windows"
}

# metered_run HANDOVER: one METERED run of the disc in $DIR/disc, its
# installer handing over to a second process when HANDOVER is set (the first
# then ends with 1, a code that must not win); STATUS is the launcher's.
metered_run() {
  if [[ -n "$1" ]]; then
    export FAKE_INSTALLER_HANDOVER=1 FAKE_INSTALLER_HANDOVER_EXIT_CODE=1
  else
    unset FAKE_INSTALLER_HANDOVER FAKE_INSTALLER_HANDOVER_EXIT_CODE
  fi
  METERED=1 launch "$DIR/disc" en_US.UTF-8
  finish_launcher
  STATUS=$(metered_status)
}

# exit-codes: deployment tools read the launcher's status; it carries the
# installer's, from the process whose window was watched.
run_exit_codes() {
  local code handover child seen=""
  lay_disc "$DIR/disc" English
  export FAKE_INSTALLER_WINDOW_MS=500
  while IFS='|' read -r code handover; do
    ROW="exit code $code${handover:+ after a hand-over}"
    use_run "$DIR/$code${handover:+-handover}"
    export FAKE_INSTALLER_EXIT_CODE=$code
    metered_run "$handover"
    child=
    if [[ -n "$handover" ]]; then
      child=$(event_field handover child)
      [[ -n "$child" ]] || fail "the fake installer did not hand over (see $LOG)"
    fi
    [[ "$STATUS" == "$code" ]] || fail "the launcher ended with $STATUS (see $LOG)"
    expect_exit_after_close "$child"
    seen="$seen, $code${handover:+ (hand-over)}"
  done <<'ROWS'
0|
3010|
1641|
1603|
3010|handover
ROWS
  ROW=
  pass "passed on ${seen#, }"
}

# lingering-installer: the window's process may stay after its window; the
# launcher waits 10 s for it, then takes the started process's code if that
# one has ended, and otherwise 0.
run_lingering() {
  local handover want closed waited
  lay_disc "$DIR/disc" English
  export FAKE_INSTALLER_WINDOW_MS=500 FAKE_INSTALLER_LINGER_MS=12500 FAKE_INSTALLER_EXIT_CODE=1603
  while IFS='|' read -r handover want; do
    ROW="${handover:-no hand-over}"
    use_run "$DIR/${handover:-plain}"
    metered_run "$handover"
    [[ "$STATUS" == "$want" ]] || fail "the launcher ended with $STATUS, not $want (see $LOG)"
    closed=$(awk -F'\t' '$3 == "window-closed" { print $1; exit }' "$LOG")
    [[ -n "$closed" ]] || fail "no window closed (see $LOG)"
    waited=$((END_MS - closed))
    ((waited >= 9500 && waited <= 12000)) ||
      fail "the launcher ended $waited ms after the window closed, not about 10 s"
  done <<'ROWS'
|0
handover|1
ROWS
  ROW=
  pass "a window's process still running 10 s on: 0 without a hand-over, the first process's 1 after one"
}

# one-setup: AutoPlay's -autorun and a double-click on the same disc.
run_one_setup() {
  local first_run second_run first_job second_job winner loser closed
  lay_disc "$DIR/disc" English
  export FAKE_INSTALLER_WINDOW_MS=2000
  use_run "$DIR/first"
  first_run=$RUN
  METERED=1 launch "$DIR/disc" en_US.UTF-8
  first_job=$LAUNCHER_JOB
  use_run "$DIR/second"
  second_run=$RUN
  METERED=1 launch "$DIR/disc" en_US.UTF-8
  second_job=$LAUNCHER_JOB
  LAUNCHER_JOB=
  wait "$first_job" "$second_job"
  # Which of the two wins is the race's; exactly one may.
  local starts=0 run
  for run in "$first_run" "$second_run"; do
    RUN=$run LOG=$run/fixture.log
    starts=$((starts + $(count_events start)))
    [[ $(count_events start) == 0 ]] && loser=$run || winner=$run
  done
  ((starts == 1)) || fail "two launchers together started $starts installers"
  RUN=$loser LOG=$loser/fixture.log
  [[ "$(metered_status)" == 1618 ]] || fail "the launcher that started nothing ended with $(metered_status), not 1618"
  RUN=$winner LOG=$winner/fixture.log
  [[ "$(metered_status)" == 0 ]] || fail "the launcher that started the installer ended with $(metered_status)"
  closed=$(event_ms window-closed)
  [[ -n "$closed" ]] || fail "the installer's window never closed (see $LOG)"
  (($(cat "$loser/end_ms") < closed)) ||
    fail "the second launcher was still there when the installer's window closed"
  settle

  use_run "$DIR/afterwards"
  METERED=1 launch "$DIR/disc" en_US.UTF-8
  finish_launcher
  expect_one_start
  [[ "$(metered_status)" == 0 ]] || fail "a launcher started afterwards ended with $(metered_status)"
  expect_exit_after_close
  pass "one installer for two launchers; the other ended with 1618 $((closed - $(cat "$loser/end_ms"))) ms before the window closed; a later launcher ran as usual"
}

# autorun-stops: an automatic start over the same or a newer version does
# nothing and shows nothing: a question box would hold the launcher until the
# time limit.
run_autorun_stops() {
  local version row=0
  lay_disc "$DIR/disc" English
  for version in 3.0.0.5 3.0.0.6 4.0.0.0; do
    row=$((row + 1))
    use_run "$DIR/version$row"
    set_installed_version "$version"
    # A question box would hold the launcher: stop it well before the case
    # times out (10 s, or more where the prompt bound is scaled).
    LAUNCH_ARGUMENT=-autorun LAUNCH_TIMEOUT=$((PROMPT_MS / 100)) launch "$DIR/disc" en_US.UTF-8
    finish_launcher
    local took=$((END_MS - START_MS))
    ((took <= PROMPT_MS)) || fail "-autorun over $version took $took ms (bound $PROMPT_MS ms)"
    (($(count_events start) == 0)) || fail "-autorun over $version started an installer"
  done
  pass "-autorun over 3.0.0.5, 3.0.0.6 and 4.0.0.0 ended at once, nothing started"
}

run_autorun_goes_on() {
  local row=0 version
  lay_disc "$DIR/disc" English
  export FAKE_INSTALLER_WINDOW_MS=500
  for version in 3.0.0.4 none; do
    row=$((row + 1))
    use_run "$DIR/version$row"
    if [[ "$version" == none ]]; then set_installed_version; else set_installed_version "$version"; fi
    LAUNCH_ARGUMENT=-autorun launch "$DIR/disc" en_US.UTF-8
    finish_launcher
    expect_one_start
    expect_exit_after_close
  done
  pass "-autorun over 3.0.0.4 and over no key started the installer"
}

# The question box, read from inside Wine and answered at the keyboard.
# ANSWERED_MS is when the key was pressed.
answer_question() {
  read_box
  grep -qxF 'There is a newer version of Sorvel already installed on your machine.<0x0a>  Do you want to overwrite it?' \
    "$RUN/box.txt" || fail "the question's text was not exact: $(tr '\n' '|' <"$RUN/box.txt")"
  grep -qxF '&Yes' "$RUN/box.txt" && grep -qxF '&No' "$RUN/box.txt" ||
    fail "the box has no Yes and No buttons: $(tr '\n' '|' <"$RUN/box.txt")"
  (($(count_events start) == 0)) || fail "an installer started before the question was answered"
  press_in_box "$1"
}

run_question() {
  local answer=$1
  lay_disc "$DIR/disc" English
  set_installed_version 3.0.1.0
  export FAKE_INSTALLER_WINDOW_MS=500
  launch "$DIR/disc" en_US.UTF-8
  answer_question "$answer"
  finish_launcher
  if [[ "$answer" == y ]]; then
    expect_one_start
    expect_exit_after_close
    pass "question asked with its exact text and caption; Yes started the installer"
  fi
  (($(count_events start) == 0)) || fail "No was answered, yet an installer started"
  local took=$((END_MS - ANSWERED_MS))
  ((took <= PROMPT_MS)) || fail "the launcher ran on $took ms after No (bound $PROMPT_MS ms)"
  pass "question asked with its exact text and caption; No ended the run ${took} ms later, nothing started"
}

# planted-libraries: people run setup.exe from their downloads folder, often
# elevated, and for a library that is not a known DLL Windows looks in the
# program's own folder first (and in the current one later). Copies of a
# fixture library that logs every process it is loaded into lie beside the
# launcher and in its current folder, under the names of system libraries a
# windowed program only loads once its own code runs. Wine loads imm32,
# version and zlib1 while a process starts, before any code of ours: nothing
# the launcher does could keep those out, so they are not planted.
# The current folder comes after the system folder, which holds every one of
# these names, so its copies only win for a launcher that moves it ahead
# (SetDllDirectory("."), say); they are there to catch that.
PLANTED_NAMES="uxtheme dwmapi cryptbase apphelp userenv propsys winmm oleacc"

plant_libraries() {
  local folder name
  for folder in "$@"; do
    for name in $PLANTED_NAMES; do
      cp "$PLANTED_LIBRARY_DLL" "$folder/$name.dll" || fail "cannot plant $name.dll in $folder"
    done
  done
}

# Starts the launcher with Windows' rule for these names, the first copy on
# the search path wins; Wine would otherwise take its built-in library
# whatever lies where. Only the launcher's run (and the installer it starts,
# which inherits the environment) gets the rule: the reg and probe calls of
# the case run as usual.
launch_among_planted() {
  local names
  names=$(echo $PLANTED_NAMES | tr ' ' ',')
  WINEDLLOVERRIDES="${WINEDLLOVERRIDES:+$WINEDLLOVERRIDES;}$names=n,b" launch "$@"
}

# The library log of the current run: <ms> <pid> <process's module> <copy>.
use_planted_log() {
  PLANTED_LOG=$RUN/planted.log
  export PLANTED_LIBRARY_LOG
  PLANTED_LIBRARY_LOG=$(windows_path "$PLANTED_LOG")
}

# planted_loads MODULE: the copies the process running MODULE (a Windows
# path) loaded, as "name beside it", "name from its current folder" or the
# copy's whole path, comma-separated. Paths go through the environment, as
# awk -v would read their backslashes as escapes.
planted_loads() {
  [[ -f "$PLANTED_LOG" ]] || return 0
  MODULE=$1 BESIDE="$(windows_path "$(dirname "$2")")\\" CWD="$(windows_path "$RUN/cwd")\\" \
    awk -F'\t' '
      function under(path, folder) {
        return index(path, folder) == 1 && index(substr(path, length(folder) + 1), "\\") == 0
      }
      $3 == ENVIRON["MODULE"] {
        copy = $4
        if (under(copy, ENVIRON["BESIDE"])) copy = substr(copy, length(ENVIRON["BESIDE"]) + 1) " beside it"
        else if (under(copy, ENVIRON["CWD"])) copy = substr(copy, length(ENVIRON["CWD"]) + 1) " from its current folder"
        printf "%s%s", sep, copy
        sep = ", "
      }' "$PLANTED_LOG"
}

# Every process that loaded a copy is the launcher or the installer; one by
# any other name would be the launcher under a spelling the comparison
# misses, and would let a load slip through unseen.
expect_known_loaders() {
  [[ -f "$PLANTED_LOG" ]] || return 0
  local strangers
  strangers=$(KNOWN=$(printf '%s\n' "$@") awk -F'\t' '
    BEGIN { n = split(ENVIRON["KNOWN"], k, "\n"); for (i = 1; i <= n; i++) known[k[i]] = 1 }
    !($3 in known) { print $3 }' "$PLANTED_LOG" | sort -u | tr '\n' ' ')
  [[ -z "$strangers" ]] || fail "a planted library was loaded by a process the case doesn't know: $strangers(see $PLANTED_LOG)"
}

run_planted_libraries() {
  local disc=$DIR/disc launcher installer loads plain_loads="" question_loads=""
  lay_disc "$disc" English
  launcher=$(windows_path "$disc/setup.exe")
  installer=$(windows_path "$disc/English/setup.exe")
  # The installer is not ours to restrict and searches its own folder first:
  # copies beside it show that the copies, the names and the load order work
  # here at all, so a clean launcher log means something.
  plant_libraries "$disc" "$disc/English"

  use_run "$DIR/plain"
  use_planted_log
  plant_libraries "$RUN/cwd"
  export FAKE_INSTALLER_WINDOW_MS=500
  launch_among_planted "$disc" en_US.UTF-8
  await_launcher
  plain_loads=$(planted_loads "$launcher" "$disc/setup.exe")
  expect_known_loaders "$launcher" "$installer"
  local control
  control=$(planted_loads "$installer" "$disc/English/setup.exe")
  if [[ -z "$plain_loads" ]]; then
    expect_clean_exit
    expect_one_start
    expect_exit_after_close
    [[ -n "$control" ]] ||
      fail "the installer loaded none of the copies beside it: planting doesn't work here, so a clean launcher proves nothing (see $PLANTED_LOG)"
  fi
  local installer_loaded
  installer_loaded=$(awk -F', ' '{ print NF }' <<<"$control")
  installer_loaded="$installer_loaded ($control)"

  use_run "$DIR/question"
  use_planted_log
  plant_libraries "$RUN/cwd"
  set_installed_version 3.0.1.0
  launch_among_planted "$disc" en_US.UTF-8
  answer_question n
  await_launcher
  question_loads=$(planted_loads "$launcher" "$disc/setup.exe")
  expect_known_loaders "$launcher"

  loads=""
  [[ -z "$plain_loads" ]] || loads="plain run: $plain_loads"
  [[ -z "$question_loads" ]] || loads="${loads:+$loads; }No to the question: $question_loads"
  [[ -z "$loads" ]] || fail "the launcher loaded planted libraries ($loads; see $DIR/*/planted.log)"
  expect_clean_exit
  (($(count_events start) == 0)) || fail "No was answered, yet an installer started"
  pass "no planted library loaded into the launcher ($(echo $PLANTED_NAMES | wc -w) names, beside it and in its current folder; plain run and No to the question); the installer, unrestricted, loaded $installer_loaded"
}

case "$CASE" in
  english)
    run_choice "$DIR/disc" en_US.UTF-8 English 0x0409 ;;
  japanese)
    run_choice "$DIR/disc" ja_JP.UTF-8 Japanese 0x0411 ;;
  japanese-folder)
    # 表 and ソ end in byte 0x5c in code page 932, a backslash's value: a
    # launcher that scans the ANSI path byte by byte for separators misreads
    # this folder's name.
    run_choice "$DIR/ディスク/ソルベル表" ja_JP.UTF-8 Japanese 0x0411 ;;
  folder-with-blank)
    run_choice "$DIR/Install Discs/Sorvel" en_US.UTF-8 English 0x0409 ;;
  stays-while-window-open)
    export FAKE_INSTALLER_WINDOW_MS=3000
    run_wait ;;
  hidden-window)
    export FAKE_INSTALLER_WINDOW_MS=2000 FAKE_INSTALLER_HIDDEN=1
    WANT_VISIBLE=0 run_wait ;;
  late-window)
    export FAKE_INSTALLER_DELAY_MS=1500 FAKE_INSTALLER_WINDOW_MS=1000
    run_wait ;;
  handover)
    export FAKE_INSTALLER_WINDOW_MS=2000
    run_handover ;;
  handover-late-window)
    # The first process is long gone before any window exists: the launcher
    # has to keep looking rather than stop with the process it started.
    export FAKE_INSTALLER_DELAY_MS=1500 FAKE_INSTALLER_WINDOW_MS=1000
    run_handover ;;
  near-miss-title)
    run_near_miss ;;
  unspellable-folders)
    run_unspellable_folders ;;
  missing-installer)
    run_missing ;;
  not-a-program)
    run_not_a_program ;;
  no-own-window)
    run_no_own_window ;;
  exit-codes)
    run_exit_codes ;;
  lingering-installer)
    run_lingering ;;
  one-setup)
    run_one_setup ;;
  autorun-stops)
    run_autorun_stops ;;
  autorun-goes-on)
    run_autorun_goes_on ;;
  question-yes)
    run_question y ;;
  question-no)
    run_question n ;;
  planted-libraries)
    [[ -f "$PLANTED_LIBRARY_DLL" ]] || fail "no fixture library at PLANTED_LIBRARY_DLL=$PLANTED_LIBRARY_DLL"
    run_planted_libraries ;;
  *)
    fail "unknown case '$CASE'" ;;
esac
