#!/usr/bin/env bash
# scripts/make_disc.sh over two distinct fixture installers: the folder's
# layout and bytes, autorun.inf to the byte, the image's Joliet and Rock Ridge
# trees and volume id, the files the image gives back, and the same image
# from a second run that differs in everything but the inputs' bytes.
# shellcheck source=tests/release/lib.sh
source "$(dirname "$0")/lib.sh"

make_installers "$WORK"
AUTORUN=$(printf '[autorun]\r\nopen=setup.exe -autorun\r\nicon=setup.exe,0\r\nlabel=Sorvel 3.0\r\n'; echo .)
AUTORUN=${AUTORUN%.}

# run NAME ARGS...: make_disc.sh from inside WORK/NAME, which must end well.
run() {
  local name=$1 rc
  shift
  mkdir -p "$WORK/$name"
  (cd "$WORK/$name" && "$MAKE_DISC" "$@") >"$WORK/$name.out" 2>"$WORK/$name.err"
  rc=$?
  ((rc == 0)) || fail "run $name exited $rc: $(head -n 3 "$WORK/$name.err" | tr '\n' '|')"
  [[ ! -s "$WORK/$name.err" ]] || fail "run $name wrote to stderr: $(head -n 3 "$WORK/$name.err" | tr '\n' '|')"
}

# The first run takes the defaults: relative paths, this umask and time zone,
# no SOURCE_DATE_EPOCH.
unset SOURCE_DATE_EPOCH
start=$(date +%s%3N)
(umask 022 && TZ=UTC run one --english ../en.exe --japanese ../ja.exe --out disc --iso disc.iso) ||
  exit 1
took_one=$(($(date +%s%3N) - start))
disc=$WORK/one/disc
iso=$WORK/one/disc.iso

want_layout='d English
f English/setup.exe
d Japanese
f Japanese/setup.exe
f autorun.inf
f setup.exe'
layout=$(cd "$disc" && find . -mindepth 1 -printf '%y %P\n' | LC_ALL=C sort -k2)
[[ "$layout" == "$want_layout" ]] || fail "disc folder holds [$(echo "$layout" | tr '\n' '|')]"
[[ "$(entries "$WORK/one")" == "disc disc.iso" ]] ||
  fail "beside the disc: [$(entries "$WORK/one")], temporary files left?"

# check_files ROOT WHAT: ROOT's files are the launcher and the installers.
check_files() {
  cmp -s "$1/setup.exe" "$SETUP_EXE" || fail "$2 setup.exe is not the launcher"
  cmp -s "$1/English/setup.exe" "$WORK/en.exe" || fail "$2 English/setup.exe is not the English installer"
  cmp -s "$1/Japanese/setup.exe" "$WORK/ja.exe" || fail "$2 Japanese/setup.exe is not the Japanese installer"
  cmp -s "$1/autorun.inf" <(printf '%s' "$AUTORUN") ||
    fail "$2 autorun.inf is [$(od -An -c "$1/autorun.inf" | tr -s ' \n' ' ')]"
}
check_files "$disc" "the disc's"

# Joliet keeps the names' case; plain ISO 9660 names are upper case, so a
# lower-case name here shows the Joliet tree was read.
want_tree='/
/English
/English/setup.exe
/Japanese
/Japanese/setup.exe
/autorun.inf
/setup.exe'
joliet=$(image_tree "$iso" norock)
[[ "$(echo "$joliet" | cut -d' ' -f4-)" == "$want_tree" ]] ||
  fail "the image's Joliet tree is [$(echo "$joliet" | tr '\n' '|')]"
# Rock Ridge records unix modes and owners, which Joliet and plain ISO 9660
# have not: fixed ones, whoever made the image.
rock_ridge=$(image_tree "$iso" nojoliet)
want_rock_ridge='drwxr-xr-x 0 0 /
drwxr-xr-x 0 0 /English
-rw-r--r-- 0 0 /English/setup.exe
drwxr-xr-x 0 0 /Japanese
-rw-r--r-- 0 0 /Japanese/setup.exe
-rw-r--r-- 0 0 /autorun.inf
-rw-r--r-- 0 0 /setup.exe'
[[ "$rock_ridge" == "$want_rock_ridge" ]] ||
  fail "the image's Rock Ridge tree is [$(echo "$rock_ridge" | tr '\n' '|')]"
volume_id=$(image_volume_id "$iso")
[[ "$volume_id" == SORVEL30 ]] || fail "the image's volume id is '$volume_id', not SORVEL30"

image_extract "$iso" "$WORK/extracted"
check_files "$WORK/extracted" "the image's"
diff -r "$disc" "$WORK/extracted" >/dev/null || fail "the image's files differ from the disc folder's"

# The second run differs in all that must not reach the image: absolute
# paths, another folder name, an existing empty output folder, installer
# copies with other dates, another umask and time zone, a later clock.
mkdir -p "$WORK/two/other name/disc" "$WORK/two/inputs"
cp "$WORK/en.exe" "$WORK/ja.exe" "$WORK/two/inputs/"
touch -d '2001-02-03 04:05:06' "$WORK/two/inputs/en.exe"
touch -d '2011-12-13 14:15:16' "$WORK/two/inputs/ja.exe"
sleep 1.1
(umask 077 && TZ=Asia/Tokyo run two --english "$WORK/two/inputs/en.exe" \
  --japanese "$WORK/two/inputs/ja.exe" --out "$WORK/two/other name/disc" \
  --iso "$WORK/two/other name/sorvel.iso") || exit 1
cmp "$iso" "$WORK/two/other name/sorvel.iso" >"$WORK/cmp.txt" 2>&1 ||
  fail "two runs over the same inputs gave different images: $(cat "$WORK/cmp.txt")"

# SOURCE_DATE_EPOCH sets every date, on the folder and in the image alike.
# Folder only: no image appears.
epoch=1234567890
SOURCE_DATE_EPOCH=$epoch run three --english ../en.exe --japanese ../ja.exe --out disc
[[ "$(entries "$WORK/three")" == disc ]] || fail "a run without --iso left [$(entries "$WORK/three")]"
dates=$(find "$WORK/three/disc" -printf '%T@\n' | sort -u)
[[ "$dates" == "$epoch.0000000000" ]] ||
  fail "with SOURCE_DATE_EPOCH=$epoch the disc's dates are [$(echo "$dates" | tr '\n' ' ')]"
mkdir "$WORK/four"
SOURCE_DATE_EPOCH=$epoch run four --english ../en.exe --japanese ../ja.exe --out disc --iso disc.iso
created=$(xorriso -no_rc -indev "$WORK/four/disc.iso" -pvd_info 2>/dev/null | sed -n 's/^Creation Time: //p')
[[ "$created" == 2009021323313000 ]] ||
  fail "with SOURCE_DATE_EPOCH=$epoch the image was created at '$created'"
file_dates=$(TZ=UTC xorriso -no_rc -indev "$WORK/four/disc.iso" -find / -exec lsdl 2>/dev/null |
  awk '{ print $6, $7, $8 }' | sort -u)
[[ "$file_dates" == "Feb 13 2009" ]] ||
  fail "with SOURCE_DATE_EPOCH=$epoch the image's files are dated [$(echo "$file_dates" | tr '\n' '|')]"

# Odd but good inputs give the same image as a plain run with the same date,
# and an existing empty output folder is filled in place: its owner and mode
# (a shared, group-sticky folder of another user's) stay as they were.
SOURCE_DATE_EPOCH=$epoch run plain --english ../en.exe --japanese ../ja.exe --out disc --iso disc.iso
long=$(printf 'l%.0s' {1..250})
mkdir -p "$WORK/odd-existing/theirs" "$WORK/odd-dot/disc" "$WORK/odd-dash/-p"
chown 65534 "$WORK/odd-existing/theirs" && chmod 2775 "$WORK/odd-existing/theirs" ||
  fail "cannot give the output folder to another user"
# odd NAME SUBDIR DISC ISO [VAR=VALUE...]: from WORK/NAME/SUBDIR.
odd() {
  local name=$1 sub=$2 out=$3 image=$4
  shift 4
  mkdir -p "$WORK/$name/$sub"
  (cd "$WORK/$name/$sub" && env "$@" SOURCE_DATE_EPOCH="${EPOCH:-$epoch}" "$MAKE_DISC" \
    --english "$WORK/en.exe" --japanese "$WORK/ja.exe" --out "$out" --iso "$image") \
    >"$WORK/$name.out" 2>"$WORK/$name.err" ||
    fail "$name: exited $?: $(head -n 3 "$WORK/$name.err" | tr '\n' '|')"
  cmp -s "$WORK/$name/$sub/$image" "$WORK/plain/disc.iso" || fail "$name: another image than a plain run's"
  check_files "$WORK/$name/$sub/$out" "$name:"
}
odd odd-existing . theirs disc.iso
[[ "$(stat -c '%a %u' "$WORK/odd-existing/theirs")" == "2775 65534" ]] ||
  fail "the existing output folder came back as $(stat -c '%a %u' "$WORK/odd-existing/theirs"), not 2775 and its owner's"
odd odd-dot disc . ../disc.iso
odd odd-dash . -p/disc -q.iso
odd odd-long-names . "$long" "$long.iso"
odd odd-cdpath . disc disc.iso CDPATH=.
EPOCH=000$epoch odd odd-leading-zeros . disc disc.iso

pass "layout, autorun.inf, Joliet and Rock Ridge trees, SORVEL30, extracted files and a repeat run all as wanted; the same image into an existing folder of another user's (kept as it was), into ., past a dash, under 250-byte names, with CDPATH set and with leading zeros in SOURCE_DATE_EPOCH; image $(stat -c %s "$iso") bytes, first run ${took_one} ms"
