#!/usr/bin/env bash
# The signed disc as a CD under Wine: the image's files, read-only, as drive
# D: of type cdrom, and its autorun.inf's open= line run from D:\ as
# AutoPlay runs it. Over an installed 3.0.0.4 the launcher starts
# D:\English\setup.exe and ends once that window has closed; over 3.0.0.5 it
# starts nothing; and nothing on D: changes.
#
# Needs a started session (tests/harness/wine_session.py run), like the e2e
# cases.
# D:, its drive type and the product key are taken back on every way out;
# a D: that was there before is put back as it was.
# shellcheck source=tests/release/lib.sh
source "$(dirname "$0")/lib.sh"

for var in WINEPREFIX DISPLAY; do
  [[ -n "${!var:-}" ]] || fail "$var is not set (start a session with wine_session.sh first)"
done
unset SOURCE_DATE_EPOCH FAKE_INSTALLER_WINDOW_MS FAKE_INSTALLER_DELAY_MS FAKE_INSTALLER_TITLE \
  FAKE_INSTALLER_HIDDEN FAKE_INSTALLER_HANDOVER FAKE_INSTALLER_NO_WINDOW

CASE_TIMEOUT=60
# The launcher checks every 200 ms; a launcher that missed the window would
# wait out its 45 s grace instead.
EXIT_BOUND_MS=2000
PRODUCT_KEY='HKCU\Software\Talvorth\Sorvel\3.0'
DRIVES_KEY='HKLM\Software\Wine\Drives'
DRIVE_LINK=$WINEPREFIX/dosdevices/d:
now_ms() { date +%s%3N; }

wine_quiet() { timeout 30 wine "$@" </dev/null >/dev/null 2>&1; }

# The disc: the tree's launcher, signed, with the fixture as both installers.
PASSWORD="cd test $$"
make_installers "$WORK"
make_certificate "$WORK" signer "$PASSWORD"
(cd "$WORK" && SIGN_PASSWORD=$PASSWORD "$MAKE_DISC" --english en.exe --japanese ja.exe \
  --out disc --iso disc.iso --sign signer.pfx) >"$WORK/make_disc.out" 2>&1 ||
  fail "make_disc.sh failed: $(tail -n 3 "$WORK/make_disc.out" | tr '\n' '|')"

CD=$WORK/cd
image_extract "$WORK/disc.iso" "$CD"
osslsigncode verify -in "$CD/setup.exe" -CAfile "$WORK/signer.pem" >"$WORK/verify.txt" 2>&1 ||
  fail "setup.exe from the image is not signed as made (see $WORK/verify.txt)"
chmod -R a-w "$CD"
BEFORE=$(snapshot "$CD")

# Whatever had D: before gets it back, unless it is a D: of ours that a
# killed run left.
OLD_LINK=$(readlink "$DRIVE_LINK" 2>/dev/null || true)
[[ "$OLD_LINK" != "$(realpath -m "$RELEASE_WORK")"/* ]] || OLD_LINK=""
OLD_TYPE=$(timeout 30 wine reg query "$DRIVES_KEY" /v d: </dev/null 2>/dev/null |
  awk '$1 == "d:" && $2 == "REG_SZ" { print $3 }' | tr -d '\r')
[[ -n "$OLD_LINK" ]] || OLD_TYPE=""

# shellcheck disable=SC2317 # called at exit, through AT_EXIT
unmap_d() {
  rm -f "$DRIVE_LINK"
  [[ -z "$OLD_LINK" ]] || ln -s "$OLD_LINK" "$DRIVE_LINK"
  if [[ -n "$OLD_TYPE" ]]; then
    wine_quiet reg add "$DRIVES_KEY" /v d: /d "$OLD_TYPE" /f
  else
    wine_quiet reg delete "$DRIVES_KEY" /v d: /f
  fi
}
AT_EXIT+=(unmap_d "wine_quiet reg delete '$PRODUCT_KEY' /f")

rm -f "$DRIVE_LINK"
ln -s "$CD" "$DRIVE_LINK" || fail "cannot map $CD as D:"
wine_quiet reg add "$DRIVES_KEY" /v d: /d cdrom /f || fail "cannot make D: a cdrom drive"

# The command AutoPlay runs, from the disc's own autorun.inf.
OPEN=$(sed -n 's/^open=//p' "$CD/autorun.inf" | tr -d '\r')
read -ra COMMAND <<<"$OPEN"
[[ ${#COMMAND[@]} -gt 0 ]] || fail "autorun.inf has no open= line"
PROGRAM="D:\\${COMMAND[0]}"
ARGUMENTS=("${COMMAND[@]:1}")

# event_field LOG EVENT KEY: a field of the fixture's first such event.
event_field() {
  [[ -f "$1" ]] || return 0
  awk -F'\t' -v e="$2" -v k="$3=" '
    $3 == e { for (i = 4; i <= NF; i++) if (index($i, k) == 1) { print substr($i, length(k) + 1); exit } }' "$1"
}
count_events() {
  [[ -f "$1" ]] || { echo 0; return; }
  awk -F'\t' -v e="$2" '$3 == e { n++ } END { print n + 0 }' "$1"
}

# autoplay VERSION: runs the open= line over VERSION installed; sets RUN,
# LOG, RC and END_MS, once every installer it started has ended.
autoplay() {
  RUN=$WORK/over-$1
  LOG=$RUN/fixture.log
  mkdir -p "$RUN"
  wine_quiet reg delete "$PRODUCT_KEY" /f
  wine_quiet reg add "$PRODUCT_KEY" /v Version /t REG_SZ /d "$1" /f ||
    fail "cannot store version $1 in $PRODUCT_KEY"
  local log_path
  log_path=$(timeout 30 wine winepath -w "$LOG" </dev/null 2>/dev/null | tr -d '\r')
  [[ "$log_path" == [A-Z]:\\* ]] || fail "winepath gave '$log_path' for $LOG"
  (
    cd "$CD" &&
      LC_ALL=en_US.UTF-8 FAKE_INSTALLER_LOG=$log_path FAKE_INSTALLER_WINDOW_MS=500 \
        timeout -k 5 "$CASE_TIMEOUT" wine "$PROGRAM" "${ARGUMENTS[@]}" </dev/null >"$RUN/wine.out" 2>&1
  )
  RC=$?
  END_MS=$(now_ms)
  local deadline=$(($(now_ms) + 15000))
  until (($(count_events "$LOG" start) == $(count_events "$LOG" exit))); do
    (($(now_ms) < deadline)) || fail "over $1: an installer still runs 15 s after the launcher ended (see $LOG)"
    sleep 0.1
  done
  [[ "$RC" != 124 && "$RC" != 137 ]] || fail "over $1: launcher still running after ${CASE_TIMEOUT} s (killed)"
  ((RC == 0)) || fail "over $1: launcher exited with status $RC (see $RUN/wine.out)"
}

autoplay 3.0.0.4
started=$(count_events "$LOG" start)
((started == 1)) || fail "over 3.0.0.4: $started installer starts, wanted one (see $LOG)"
module=$(event_field "$LOG" start module)
[[ "$module" == 'D:\English\setup.exe' ]] || fail "over 3.0.0.4: started '$module', not D:\\English\\setup.exe"
cmdline=$(event_field "$LOG" start cmdline)
[[ "$cmdline" == 'D:\English\setup.exe' ]] || fail "over 3.0.0.4: installer command line [$cmdline]"
cwd=$(event_field "$LOG" start cwd)
[[ "$cwd" == "D:\\" ]] || fail "over 3.0.0.4: installer ran in '$cwd', not in D:\\ as AutoPlay starts the launcher"
closed=$(awk -F'\t' '$3 == "window-closed" { print $1; exit }' "$LOG")
[[ -n "$closed" ]] || fail "over 3.0.0.4: the installer's window never closed (see $LOG)"
((END_MS >= closed)) || fail "over 3.0.0.4: launcher ended $((closed - END_MS)) ms before the window closed"
latency=$((END_MS - closed))
((latency <= EXIT_BOUND_MS)) ||
  fail "over 3.0.0.4: launcher ended $latency ms after the window closed (bound $EXIT_BOUND_MS ms)"

autoplay 3.0.0.5
started=$(count_events "$LOG" start)
((started == 0)) || fail "over 3.0.0.5: an installer was started: $(head -n 1 "$LOG")"

AFTER=$(snapshot "$CD")
[[ "$BEFORE" == "$AFTER" ]] ||
  fail "D: changed: $(diff <(echo "$BEFORE") <(echo "$AFTER") | grep '^[<>]' | head -n 4 | tr '\n' '|')"

pass "'${OPEN}' from D:\\ (cdrom, signed image): over 3.0.0.4 started D:\\English\\setup.exe, ended ${latency} ms after its window; over 3.0.0.5 nothing; D: unchanged"
