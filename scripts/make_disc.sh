#!/usr/bin/env bash
# Makes the Sorvel 3.0 disc as it ships: the launcher at the root beside each
# language's installer and an autorun.inf, optionally signed, optionally as an
# ISO 9660 image.
#
# Usage: make_disc.sh --english EN_INSTALLER --japanese JA_INSTALLER --out DIR
#                     [--iso FILE] [--sign PFX] [--timestamp URL]
#
#   --out DIR        the disc folder; made, or filled if it exists and is empty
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
#                      to; default the time of the last commit. Unsigned, the
#                      same inputs then give the same image, byte for byte (a
#                      signature carries the time it was made).
#
# A bad input ends the run with one line on stderr and a non-zero status
# (2 for a wrong command line) before anything is written. The disc is made
# in a hidden folder beside DIR and the image beside FILE, and only renamed
# into place once everything worked, so a failure leaves nothing behind.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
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

check_program "English installer" "$english"
check_program "Japanese installer" "$japanese"

# An existing empty folder is taken; anything in it, never.
if [[ -e "$out" || -L "$out" ]]; then
  [[ -d "$out" && ! -L "$out" ]] || die "output folder $out exists and is not a folder"
  [[ -z "$(ls -A -- "$out")" ]] || die "output folder $out is not empty"
fi
out_parent=$(dirname -- "$out")
[[ -d "$out_parent" ]] || die "folder $out_parent, to hold the output folder, does not exist"

if [[ -n "$iso" ]]; then
  [[ ! -e "$iso" && ! -L "$iso" ]] || die "image $iso already exists"
  iso_parent=$(dirname -- "$iso")
  [[ -d "$iso_parent" ]] || die "folder $iso_parent, to hold the image, does not exist"
  case "$(realpath -m -- "$iso")/" in
    "$(realpath -m -- "$out")"/*) die "image $iso would lie inside the output folder $out" ;;
  esac
fi

# Of the programs started here, only openssl gets the password, in its
# environment: env: names the variable, so it stays off the command line.
# OpenSSL 3 opens a PFX of the older kind only with its legacy provider.
export -n SIGN_PASSWORD
pkcs12() {
  SIGN_PASSWORD=${SIGN_PASSWORD:-} openssl pkcs12 -in "$pfx" -passin env:SIGN_PASSWORD "$@" ||
    SIGN_PASSWORD=${SIGN_PASSWORD:-} openssl pkcs12 -legacy -in "$pfx" -passin env:SIGN_PASSWORD "$@"
}
if [[ -n "$pfx" ]]; then
  [[ -e "$pfx" ]] || die "certificate $pfx does not exist"
  [[ -f "$pfx" ]] || die "certificate $pfx is not a file"
  [[ -n "${SIGN_PASSWORD:-}" ]] || die "--sign needs the certificate's password in SIGN_PASSWORD"
  pkcs12 -noout 2>/dev/null || die "certificate $pfx does not open with the password in SIGN_PASSWORD"
fi

epoch=${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct 2>/dev/null || true)}
# Outside a git tree: still the same every run.
epoch=${epoch:-1700000000}
[[ "$epoch" =~ ^[0-9]+$ ]] || die "SOURCE_DATE_EPOCH '$epoch' is not a number of seconds"

launcher=${SETUP_EXE:-$root/out/setup.exe}
if [[ -z "${SETUP_EXE:-}" && ! -e "$launcher" ]]; then
  # Its output would mix with ours; its errors still show.
  "$root/scripts/build.sh" >/dev/null || die "building the launcher with scripts/build.sh failed"
fi
check_program "launcher" "$launcher"

# Scratch for the password and the verification's files; the disc itself is
# made beside its destination so the final move is a rename.
scratch="" stage="" iso_temp="" placed_iso=""
cleanup() {
  [[ -z "$scratch" ]] || rm -rf -- "$scratch"
  [[ -z "$stage" ]] || rm -rf -- "$stage"
  [[ -z "$iso_temp" ]] || rm -f -- "$iso_temp"
  [[ -z "$placed_iso" ]] || rm -f -- "$placed_iso"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP
scratch=$(mktemp -d) || die "cannot make a scratch folder"

if [[ -n "$pfx" ]]; then
  pkcs12 -nokeys -out "$scratch/certificates.pem" 2>/dev/null ||
    die "cannot read the certificates from $pfx"
fi

stage=$(mktemp -d "$out_parent/.$(basename -- "$out").XXXXXX") ||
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
    die "signing setup.exe failed: $(grep -m1 -iE 'error|fail' "$scratch/sign.log" || echo "osslsigncode sign failed")"
  rm -f -- "$scratch/password"
  cp -- "$scratch/setup.exe" "$stage/setup.exe"

  # Trusted: the system's roots, and the certificates that came with the key,
  # so that a self-signed test certificate verifies too.
  cat /etc/ssl/certs/ca-certificates.crt "$scratch/certificates.pem" \
    >"$scratch/trusted.pem" 2>/dev/null || cp -- "$scratch/certificates.pem" "$scratch/trusted.pem"
  if ! osslsigncode verify -in "$stage/setup.exe" -CAfile "$scratch/trusted.pem" \
    >"$scratch/verify.log" 2>&1; then
    reason=$(grep -m1 -E 'Error:|MISMATCH|No signature' "$scratch/verify.log" | sed 's/^[[:space:]]*\(Error: \)\{0,1\}//' || true)
    die "the signature on setup.exe does not verify (${reason:-see osslsigncode verify})"
  fi
fi

# Fixed modes, owners and dates, whoever runs this, with whatever umask, on
# whatever day: the image records them all.
find "$stage" -type d -exec chmod 0755 {} +
find "$stage" -type f -exec chmod 0644 {} +
find "$stage" -depth -exec touch -h -d "@$epoch" {} +

if [[ -n "$iso" ]]; then
  iso_temp=$(mktemp "$iso_parent/.$(basename -- "$iso").XXXXXX") ||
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
    die "xorriso could not write the image: $(grep -m1 -E 'FAILURE|SORRY' "$scratch/xorriso.log" || echo "see xorriso")"
  fi
  chmod 0644 "$iso_temp"
  # A hard link never replaces a file that appeared meanwhile.
  if ! linked=$(ln -T -- "$iso_temp" "$iso" 2>&1); then
    die "cannot put the image at $iso: ${linked#ln: }"
  fi
  placed_iso=$iso
  rm -f -- "$iso_temp"
  iso_temp=""
fi

# rename(2) replaces an empty folder and refuses one that has filled up since.
if ! moved=$(mv -T -- "$stage" "$out" 2>&1); then
  die "cannot move the disc into $out: ${moved#mv: }"
fi
stage=""
placed_iso=""

echo "disc: $out"
[[ -z "$pfx" ]] || echo "signed: $out/setup.exe"
[[ -z "$iso" ]] || echo "image: $iso ($(stat -c %s -- "$iso") bytes)"
