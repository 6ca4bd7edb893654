#!/usr/bin/env bash
# Makes the Sorvel 3.0 disc as it ships: the launcher at the root beside each
# language's installer and an autorun.inf, optionally signed, optionally as an
# ISO 9660 image.
#
# Usage: make_disc.sh --english EN_INSTALLER --japanese JA_INSTALLER --out DIR
#                     [--iso FILE] [--sign PFX] [--timestamp URL]
#
#   --out DIR        the disc folder; made, or filled in place (its owner and
#                    mode kept) if it exists and is empty
#   --iso FILE       also an image of DIR (Joliet and Rock Ridge, label
#                    SORVEL30); FILE must not exist yet
#   --sign PFX       Authenticode-signs DIR/setup.exe with the certificate and
#                    key in PFX (SHA-256), and verifies the signature
#   --timestamp URL  has the signature timestamped by URL (with --sign)
#
# Environment:
#   SIGN_PASSWORD      the password of PFX. It is read from here only and
#                      reaches the tools through a private file or by name,
#                      never on a command line, where any user sees it.
#   SETUP_EXE          the launcher to ship; default out/setup.exe, built with
#                      scripts/build.sh when missing
#   SOURCE_DATE_EPOCH  the time every date on the disc and in the image is set
#                      to, 0 to the end of 2155 (the image's file dates count
#                      years in one byte from 1900); default the time of the
#                      last commit. Unsigned, the same inputs then give the
#                      same image, byte for byte (a signature carries the time
#                      it was made).
#
# A bad input ends the run with one line on stderr and a non-zero status
# (2 for a wrong command line) before anything is written. The disc is made
# in a hidden folder beside DIR (inside DIR when DIR exists) and the image
# beside FILE, and only renamed into place once everything worked, so a
# failure leaves nothing behind. An interrupt (INT, TERM, HUP) before the
# renames leaves nothing either; one during them is held until they are done,
# and the run then ends with its status and says that the result is whole.
set -euo pipefail
# Nothing started from here sees the password: only openssl gets it, by
# name, and osslsigncode, through a private file.
export -n SIGN_PASSWORD
root=$(CDPATH="" cd -- "$(dirname -- "$0")/.." && pwd)
me=$(basename "$0")
usage="usage: $me --english EN_INSTALLER --japanese JA_INSTALLER --out DIR [--iso FILE] [--sign PFX] [--timestamp URL]"
volume_label=SORVEL30
description="Sorvel 3.0 Setup"

die() {
  echo "$me: $*" >&2
  exit 1
}

usage_error() {
  echo "$me: $*; $usage" >&2
  exit 2
}

english="" japanese="" out="" iso="" pfx="" timestamp_url=""
while [[ $# -gt 0 ]]; do
  option=$1
  case "$option" in
    --english | --japanese | --out | --iso | --sign | --timestamp)
      [[ $# -ge 2 && -n "$2" ]] || usage_error "$option needs a value"
      case "$option" in
        --english) english=$2 ;;
        --japanese) japanese=$2 ;;
        --out) out=$2 ;;
        --iso) iso=$2 ;;
        --sign) pfx=$2 ;;
        --timestamp) timestamp_url=$2 ;;
      esac
      shift 2
      ;;
    *) usage_error "unknown option '$option'" ;;
  esac
done
for required in english japanese out; do
  [[ -n "${!required}" ]] || usage_error "--$required is required"
done
[[ -z "$timestamp_url" || -n "$pfx" ]] || usage_error "--timestamp works only with --sign"

"$root/scripts/install_deps.sh" release

# A path that starts with a dash would read as an option to the tools.
as_operand() {
  case "$1" in
    -*) printf './%s' "$1" ;;
    *) printf '%s' "$1" ;;
  esac
}

# check_name WHAT PATH: its last part must fit the file system's limit.
check_name() {
  local what=$1 path=$2 name bytes limit
  name=$(basename -- "$path")
  bytes=$(printf '%s' "$name" | wc -c)
  limit=$(getconf NAME_MAX "$(dirname -- "$path")" 2>/dev/null || echo 255)
  ((bytes <= limit)) || die "the name of $what $path is $bytes bytes long; the limit is $limit"
}

# The header's MZ, then the PE signature where e_lfanew (offset 0x3c) points.
# Prints why a file is not a Windows program; nothing when it is one.
not_a_windows_program() {
  local file=$1 bytes size offset
  size=$(stat -L -c %s -- "$file")
  bytes=$(od -An -v -tu1 -N64 -- "$file" | tr -s ' \n' ' ')
  read -ra bytes <<<"$bytes"
  if ((size < 64)) || ((bytes[0] != 0x4d || bytes[1] != 0x5a)); then
    echo "no MZ header"
    return
  fi
  offset=$((bytes[60] | bytes[61] << 8 | bytes[62] << 16 | bytes[63] << 24))
  if ((offset + 4 > size)) ||
    [[ "$(od -An -v -tx1 -j "$offset" -N4 -- "$file" | tr -d ' \n')" != 50450000 ]]; then
    echo "no PE signature at offset $offset"
  fi
}

# check_program WHAT FILE
check_program() {
  local what=$1 file=$2 why
  [[ -e "$file" ]] || die "$what $file does not exist"
  [[ -f "$file" ]] || die "$what $file is not a file"
  # As root, a file's mode says nothing about whether it opens: try it.
  head -c 1 -- "$file" >/dev/null 2>&1 || die "$what $file cannot be read"
  why=$(not_a_windows_program "$file")
  [[ -z "$why" ]] || die "$what $file is not a Windows program ($why)"
}

check_program "English installer" "$(as_operand "$english")"
check_program "Japanese installer" "$(as_operand "$japanese")"

# An existing empty folder is filled in place, so it keeps its owner, mode
# and place (".", a mount point); anything in it, never.
out_path=$(as_operand "$out")
out_exists=""
if [[ -e "$out_path" || -L "${out_path%/}" ]]; then
  [[ -d "$out_path" && ! -L "${out_path%/}" ]] || die "output folder $out exists and is not a folder"
  listing=$(ls -A -- "$out_path" 2>/dev/null) || die "output folder $out cannot be read"
  [[ -z "$listing" ]] || die "output folder $out is not empty"
  [[ -w "$out_path" && -x "$out_path" ]] || die "output folder $out cannot be written"
  out_exists=1
  stage_parent=$out_path
else
  out_parent=$(dirname -- "$out_path")
  [[ -d "$out_parent" ]] || die "folder $(dirname -- "$out"), to hold the output folder, does not exist"
  [[ -w "$out_parent" && -x "$out_parent" ]] ||
    die "folder $(dirname -- "$out"), to hold the output folder, cannot be written"
  check_name "output folder" "$out_path"
  stage_parent=$out_parent
fi

iso_path=""
if [[ -n "$iso" ]]; then
  iso_path=$(as_operand "$iso")
  [[ ! -e "$iso_path" && ! -L "$iso_path" ]] || die "image $iso already exists"
  iso_parent=$(dirname -- "$iso_path")
  [[ -d "$iso_parent" ]] || die "folder $(dirname -- "$iso"), to hold the image, does not exist"
  [[ -w "$iso_parent" && -x "$iso_parent" ]] ||
    die "folder $(dirname -- "$iso"), to hold the image, cannot be written"
  check_name "image" "$iso_path"
  case "$(realpath -m -- "$iso_path")/" in
    "$(realpath -m -- "$out_path")"/*) die "image $iso would lie inside the output folder $out" ;;
  esac
fi

# Of the programs started here, only openssl gets the password, in its
# environment: env: names the variable, so it stays off the command line.
# OpenSSL 3 opens a PFX of the older kind only with its legacy provider.
pkcs12() {
  SIGN_PASSWORD=${SIGN_PASSWORD:-} openssl pkcs12 -in "$pfx" -passin env:SIGN_PASSWORD "$@" ||
    SIGN_PASSWORD=${SIGN_PASSWORD:-} openssl pkcs12 -legacy -in "$pfx" -passin env:SIGN_PASSWORD "$@"
}
if [[ -n "$pfx" ]]; then
  pfx_given=$pfx
  pfx=$(as_operand "$pfx")
  [[ -e "$pfx" ]] || die "certificate $pfx_given does not exist"
  [[ -f "$pfx" ]] || die "certificate $pfx_given is not a file"
  [[ -n "${SIGN_PASSWORD:-}" ]] || die "--sign needs the certificate's password in SIGN_PASSWORD"
  # osslsigncode reads its password as a line and drops a line break that
  # openssl would keep: the two would disagree on the same password.
  [[ "$SIGN_PASSWORD" != *$'\n'* && "$SIGN_PASSWORD" != *$'\r'* ]] ||
    die "the password in SIGN_PASSWORD holds a line break, which osslsigncode cannot take"
  pkcs12 -noout 2>/dev/null ||
    die "certificate $pfx_given does not open with the password in SIGN_PASSWORD"
fi

# The image's file dates hold years 1900 to 2155.
latest_epoch=5869583999
if [[ -n "${SOURCE_DATE_EPOCH:-}" ]]; then
  epoch=$SOURCE_DATE_EPOCH
  [[ "$epoch" =~ ^[0-9]+$ ]] || die "SOURCE_DATE_EPOCH '$epoch' is not a number of seconds"
elif [[ -e "$root/.git" ]]; then
  # A checkout git refuses (another user's, say) must not quietly give
  # another date, and so another image.
  epoch=$(git -C "$root" log -1 --format=%ct 2>&1) ||
    die "cannot take the last commit's time from git ($(echo "$epoch" | head -n 1)); set SOURCE_DATE_EPOCH"
else
  # Outside a git tree: still the same every run.
  epoch=1700000000
fi
# Leading zeros aside, more than ten digits is past 2155 already.
digits=${epoch#"${epoch%%[!0]*}"}
if ((${#digits} > ${#latest_epoch})) || ((10#${digits:-0} > latest_epoch)); then
  die "SOURCE_DATE_EPOCH '$epoch' lies past the end of 2155, the last year the image can hold"
fi
epoch=$((10#${digits:-0}))

launcher=$(as_operand "${SETUP_EXE:-$root/out/setup.exe}")
if [[ -z "${SETUP_EXE:-}" && ! -e "$launcher" ]]; then
  # Its output would mix with ours; its errors still show.
  "$root/scripts/build.sh" >/dev/null || die "building the launcher with scripts/build.sh failed"
fi
check_program "launcher" "$launcher"

# Scratch for the password and the verification's files; the disc itself is
# made beside its destination so the final move is a rename.
scratch="" stage="" iso_temp="" placed_iso=""
cleanup() {
  # Another signal must not cut the clean-up short, nor kill its rm.
  trap '' INT TERM HUP
  [[ -z "$scratch" ]] || rm -rf -- "$scratch"
  [[ -z "$stage" ]] || rm -rf -- "$stage"
  [[ -z "$iso_temp" ]] || rm -f -- "$iso_temp"
  [[ -z "$placed_iso" ]] || rm -f -- "$placed_iso"
}
trap cleanup EXIT
# on_interrupt ACTION: ACTION on INT, TERM and HUP, with STATUS in it standing
# for the signal's own exit status (128 and its number).
on_interrupt() {
  local signal
  for signal in INT:130 TERM:143 HUP:129; do
    # shellcheck disable=SC2064 # the status is filled in now, on purpose
    trap "${1//STATUS/${signal#*:}}" "${signal%%:*}"
  done
}
on_interrupt 'exit STATUS'
scratch=$(mktemp -d 2>/dev/null) || die "cannot make a scratch folder in ${TMPDIR:-/tmp}"

if [[ -n "$pfx" ]]; then
  pkcs12 -nokeys -out "$scratch/certificates.pem" 2>/dev/null ||
    die "cannot read the certificates from $pfx"
fi

# A short name of its own, so that a long output name can't make it too long.
stage=$(mktemp -d -- "$stage_parent/.sorvel-disc.XXXXXX" 2>/dev/null) ||
  die "cannot make a folder beside $out"
mkdir "$stage/English" "$stage/Japanese"
cp -- "$launcher" "$stage/setup.exe"
cp -- "$english" "$stage/English/setup.exe"
cp -- "$japanese" "$stage/Japanese/setup.exe"
printf '%s\r\n' '[autorun]' 'open=setup.exe -autorun' 'icon=setup.exe,0' 'label=Sorvel 3.0' \
  >"$stage/autorun.inf"

if [[ -n "$pfx" ]]; then
  # The file is made private before the password goes in; printf is a
  # builtin, so the password is no process's argument here either.
  (umask 077 && printf '%s' "$SIGN_PASSWORD" >"$scratch/password")
  sign=(osslsigncode sign -pkcs12 "$pfx" -readpass "$scratch/password" -h sha256 -n "$description")
  [[ -z "$timestamp_url" ]] || sign+=(-ts "$timestamp_url")
  "${sign[@]}" -in "$stage/setup.exe" -out "$scratch/setup.exe" >"$scratch/sign.log" 2>&1 ||
    die "signing setup.exe failed: $(grep -m1 -iE 'error|fail' "$scratch/sign.log" || grep -m1 . "$scratch/sign.log" || echo "osslsigncode sign said nothing")"
  rm -f -- "$scratch/password"
  cp -- "$scratch/setup.exe" "$stage/setup.exe"

  # Trusted: the system's roots, and the certificates that came with the key,
  # so that a self-signed test certificate verifies too.
  cat /etc/ssl/certs/ca-certificates.crt "$scratch/certificates.pem" \
    >"$scratch/trusted.pem" 2>/dev/null || cp -- "$scratch/certificates.pem" "$scratch/trusted.pem"
  if ! osslsigncode verify -in "$stage/setup.exe" -CAfile "$scratch/trusted.pem" \
    >"$scratch/verify.log" 2>&1; then
    # OpenSSL's own "Verify error: ..." comes first where osslsigncode passes
    # it on (2.5 says no more than "Failed" of its own).
    reason=$(grep -m1 -E 'Verify error: |Error:|MISMATCH|No signature|Unsupported' "$scratch/verify.log" |
      sed 's/^.*Verify error: //; s/^[[:space:]]*\(Error: \)\{0,1\}//' || true)
    # The log goes with the scratch folder: its last word is kept here.
    [[ -n "$reason" ]] || reason=$(grep -v '^[[:space:]]*$' "$scratch/verify.log" | tail -n 1 || true)
    die "the signature on setup.exe does not verify (${reason:-osslsigncode verify said nothing})"
  fi
fi

# Fixed modes, owners and dates, whoever runs this, with whatever umask, on
# whatever day: the image records them all.
find "$stage" -type d -exec chmod 00755 {} +
find "$stage" -type f -exec chmod 0644 {} +
find "$stage" -depth -exec touch -h -d "@$epoch" {} +

if [[ -n "$iso" ]]; then
  iso_temp=$(mktemp -- "$iso_parent/.sorvel-image.XXXXXX" 2>/dev/null) ||
    die "cannot make a file beside $iso"
  # -no_rc: no startup file of this machine's may change the image. The uuid
  # stands for the volume's creation and modification dates.
  uuid=$(TZ=UTC date -d "@$epoch" +%Y%m%d%H%M%S00)
  if ! TZ=UTC SOURCE_DATE_EPOCH=$epoch xorriso -no_rc -report_about SORRY -abort_on FAILURE \
    -outdev "stdio:$iso_temp" -blank as_needed \
    -volid "$volume_label" -joliet on -rockridge on \
    -uid 0 -gid 0 -iso_nowtime "=$epoch" \
    -volume_date uuid "$uuid" -volume_date all_file_dates set_to_mtime \
    -map "$stage" / -commit >"$scratch/xorriso.log" 2>&1; then
    die "xorriso could not write the image: $(grep -m1 -E 'FAILURE|SORRY' "$scratch/xorriso.log" || grep -v '^[[:space:]]*$' "$scratch/xorriso.log" | tail -n 1 || echo "xorriso said nothing")"
  fi
  chmod 0644 "$iso_temp"
fi

# Placing the results takes more than one step. An interrupt now is held
# until they are all done, and the tools they run ignore it, so the run
# leaves the whole result, never half of it.
held_signal=""
on_interrupt 'held_signal=${held_signal:-STATUS}'
# Run as it is, with no shell in between that a signal could end.
steadily() { env --ignore-signal=INT,TERM,HUP "$@" 2>"$scratch/place.log"; }
placing_error() { sed -n "1s/^$1: //p" "$scratch/place.log"; }

if [[ -n "$iso" ]]; then
  # A hard link never replaces a file that appeared meanwhile.
  steadily ln -T -- "$iso_temp" "$iso_path" ||
    die "cannot put the image at $iso: $(placing_error ln)"
  placed_iso=$iso_path
  steadily rm -f -- "$iso_temp"
  iso_temp=""
fi

if [[ -z "$out_exists" ]]; then
  # rename(2) refuses a folder that has appeared and filled up since.
  steadily mv -T -- "$stage" "$out_path" || die "cannot move the disc into $out: $(placing_error mv)"
else
  # Into the folder itself, entry by entry: it stays the user's own. An
  # entry that has appeared since stops the move, and what was moved goes
  # back, so the folder ends as it was.
  moved_entries=()
  for entry in autorun.inf English Japanese setup.exe; do
    if [[ -e "$out_path/$entry" || -L "$out_path/$entry" ]] ||
      ! steadily mv -T -- "$stage/$entry" "$out_path/$entry"; then
      why=$(placing_error mv)
      for back in "${moved_entries[@]}"; do
        steadily mv -T -- "$out_path/$back" "$stage/$back" || true
      done
      die "cannot move the disc into $out: ${why:-$entry appeared there meanwhile}"
    fi
    moved_entries+=("$entry")
  done
  steadily rmdir -- "$stage"
fi
stage=""
placed_iso=""

echo "disc: $out"
[[ -z "$pfx" ]] || echo "signed: $out/setup.exe"
[[ -z "$iso" ]] || echo "image: $iso ($(stat -c %s -- "$iso_path") bytes)"
if [[ -n "$held_signal" ]]; then
  echo "$me: interrupted while placing the results; they were finished first and are whole" >&2
  exit "$held_signal"
fi
