#!/usr/bin/env bash
# scripts/make_disc.sh refuses each bad input with one line on stderr and a
# non-zero status, and writes nothing: each row runs in a folder of its own,
# which afterwards must be exactly as before (the user's files intact, no
# disc, no image, no temporary left behind), and with a scratch folder
# (TMPDIR) of its own that must end empty.
# shellcheck source=tests/release/lib.sh
source "$(dirname "$0")/lib.sh"

unset SOURCE_DATE_EPOCH SIGN_PASSWORD
PASSWORD="correct horse $$"
USAGE="usage: make_disc.sh --english EN_INSTALLER --japanese JA_INSTALLER --out DIR [--iso FILE] [--sign PFX] [--timestamp URL]"
ME=make_disc.sh

make_installers "$WORK"
make_certificate "$WORK" signer "$PASSWORD"
# Signs, but its issuer is neither in the PFX nor trusted: no chain.
make_ca "$WORK" authority
make_certificate "$WORK" orphan "$PASSWORD" authority

# A file with the MZ header and e_lfanew (at 0x3c) set to OFFSET, padded with
# zeros to SIZE bytes: no PE signature anywhere.
mz_only() {
  local offset=$1 size=$2 file=$3
  {
    printf 'MZ'
    head -c 58 /dev/zero
    printf '%b' "\\x$(printf %02x $((offset & 255)))\\x$(printf %02x $((offset >> 8 & 255)))\\x00\\x00"
    head -c $((size - 64)) /dev/zero
  } >"$file"
}

# prepare ROW: what the row needs beyond the good inputs, made in its folder.
prepare() {
  case "$1" in
    japanese-is-a-folder) mkdir installer ;;
    english-unreadable) cp "$WORK/en.exe" locked.exe && chmod 000 locked.exe ;;
    english-not-a-program) printf 'Sorvel 3.0\r\n' >readme.txt ;;
    english-too-short) printf 'MZ' >stub.exe ;;
    japanese-no-pe-signature) mz_only 128 512 stub.exe ;;
    japanese-pe-offset-past-end) mz_only 4096 512 stub.exe ;;
    launcher-not-a-program) cp "$WORK/en.exe" launcher.exe && printf 'ZM' | dd of=launcher.exe conv=notrunc status=none ;;
    out-not-empty) mkdir disc && printf 'my notes\n' >disc/notes.txt ;;
    out-is-a-file) printf 'mine\n' >disc ;;
    iso-exists) printf 'an older image\n' >disc.iso ;;
    iso-inside-out) mkdir disc ;;
  esac
}

ROWS=0
SKIPPED=""

# row NAME STATUS MESSAGE [VAR=VALUE...] -- ARGS...
row() {
  local name=$1 want_status=$2 want_message=$3 dir=$WORK/rows/$1 env=() as=()
  shift 3
  while [[ $1 != -- ]]; do env+=("$1"); shift; done
  shift
  mkdir -p "$dir" "$dir.scratch" || fail "cannot make $dir"
  ln "$WORK"/{en,ja}.exe "$WORK"/{signer,orphan}.pfx "$dir/"
  (cd "$dir" && prepare "$name") || fail "$name: cannot prepare the row"
  if [[ $name == english-unreadable && $(id -u) == 0 ]]; then
    # Root reads any file: this row runs as nobody.
    chmod 755 "$WORK" "$WORK/rows" "$dir"
    as=(setpriv --reuid=65534 --regid=65534 --clear-groups)
    if ! "${as[@]}" test -x "$MAKE_DISC" -a -r "$dir/en.exe" 2>/dev/null; then
      SKIPPED+=" $name (nobody cannot reach $MAKE_DISC or $dir)"
      return
    fi
  fi
  local before after status message
  before=$(snapshot "$dir")
  (cd "$dir" && env TMPDIR="$dir.scratch" SETUP_EXE="$SETUP_EXE" SIGN_PASSWORD="$PASSWORD" \
    "${env[@]}" "${as[@]}" "$MAKE_DISC" "$@") </dev/null >"$WORK/rows/$name.out" 2>"$WORK/rows/$name.err"
  status=$?
  after=$(snapshot "$dir")
  message=$(cat "$WORK/rows/$name.err")
  [[ "$message" == "$want_message" ]] ||
    fail "$name: stderr was [$(echo "$message" | head -n 5 | tr '\n' '|')], wanted [$want_message]"
  ((status == want_status)) || fail "$name: exit status $status, wanted $want_status"
  if [[ "$before" != "$after" ]]; then
    fail "$name: the folder changed: $(diff <(echo "$before") <(echo "$after") | grep '^[<>]' | head -n 4 | tr '\n' '|')"
  fi
  [[ -z "$(entries "$dir.scratch")" ]] || fail "$name: left [$(entries "$dir.scratch")] in TMPDIR"
  ROWS=$((ROWS + 1))
}

good=(--english en.exe --japanese ja.exe --out disc)

row usage-no-arguments 2 "$ME: --english is required; $USAGE" --
row usage-no-japanese 2 "$ME: --japanese is required; $USAGE" -- \
  --english en.exe --out disc --iso disc.iso
row usage-no-out 2 "$ME: --out is required; $USAGE" -- \
  --english en.exe --japanese ja.exe --iso disc.iso
row usage-unknown-option 2 "$ME: unknown option '--label'; $USAGE" -- \
  "${good[@]}" --label SORVEL30
row usage-stray-argument 2 "$ME: unknown option 'disc.iso'; $USAGE" -- \
  "${good[@]}" disc.iso
row usage-value-missing 2 "$ME: --iso needs a value; $USAGE" -- \
  "${good[@]}" --iso
row usage-value-empty 2 "$ME: --out needs a value; $USAGE" -- \
  --english en.exe --japanese ja.exe --out ''
row usage-timestamp-without-sign 2 "$ME: --timestamp works only with --sign; $USAGE" -- \
  "${good[@]}" --iso disc.iso --timestamp http://timestamp.invalid/
row english-missing 1 "$ME: English installer english.exe does not exist" -- \
  --english english.exe --japanese ja.exe --out disc --iso disc.iso
row japanese-is-a-folder 1 "$ME: Japanese installer installer is not a file" -- \
  --english en.exe --japanese installer --out disc --iso disc.iso
row english-unreadable 1 "$ME: English installer locked.exe cannot be read" -- \
  --english locked.exe --japanese ja.exe --out disc --iso disc.iso
row english-not-a-program 1 "$ME: English installer readme.txt is not a Windows program (no MZ header)" -- \
  --english readme.txt --japanese ja.exe --out disc --iso disc.iso
row english-too-short 1 "$ME: English installer stub.exe is not a Windows program (no MZ header)" -- \
  --english stub.exe --japanese ja.exe --out disc --iso disc.iso
row japanese-no-pe-signature 1 "$ME: Japanese installer stub.exe is not a Windows program (no PE signature at offset 128)" -- \
  --english en.exe --japanese stub.exe --out disc --iso disc.iso
row japanese-pe-offset-past-end 1 "$ME: Japanese installer stub.exe is not a Windows program (no PE signature at offset 4096)" -- \
  --english en.exe --japanese stub.exe --out disc --iso disc.iso
row launcher-missing 1 "$ME: launcher $WORK/rows/launcher-missing/out/setup.exe does not exist" \
  SETUP_EXE="$WORK/rows/launcher-missing/out/setup.exe" -- "${good[@]}" --iso disc.iso
row launcher-not-a-program 1 "$ME: launcher launcher.exe is not a Windows program (no MZ header)" \
  SETUP_EXE=launcher.exe -- "${good[@]}" --iso disc.iso
row out-not-empty 1 "$ME: output folder disc is not empty" -- \
  "${good[@]}" --iso disc.iso
row out-is-a-file 1 "$ME: output folder disc exists and is not a folder" -- \
  "${good[@]}" --iso disc.iso
row out-parent-missing 1 "$ME: folder discs/3.0, to hold the output folder, does not exist" -- \
  --english en.exe --japanese ja.exe --out discs/3.0/disc --iso disc.iso
row iso-exists 1 "$ME: image disc.iso already exists" -- \
  "${good[@]}" --iso disc.iso
row iso-parent-missing 1 "$ME: folder images, to hold the image, does not exist" -- \
  "${good[@]}" --iso images/disc.iso
row iso-inside-out 1 "$ME: image disc/disc.iso would lie inside the output folder disc" -- \
  "${good[@]}" --iso disc/disc.iso
row certificate-missing 1 "$ME: certificate release.pfx does not exist" -- \
  "${good[@]}" --iso disc.iso --sign release.pfx
row certificate-no-password 1 "$ME: --sign needs the certificate's password in SIGN_PASSWORD" \
  SIGN_PASSWORD= -- "${good[@]}" --iso disc.iso --sign signer.pfx
row certificate-wrong-password 1 "$ME: certificate signer.pfx does not open with the password in SIGN_PASSWORD" \
  SIGN_PASSWORD="$PASSWORD." -- "${good[@]}" --iso disc.iso --sign signer.pfx
row certificate-not-a-pfx 1 "$ME: certificate en.exe does not open with the password in SIGN_PASSWORD" -- \
  "${good[@]}" --iso disc.iso --sign en.exe
# Fails only after the disc was laid out and signed: the half-made disc has
# to go too.
row signature-does-not-verify 1 "$ME: the signature on setup.exe does not verify (unable to get local issuer certificate)" -- \
  "${good[@]}" --iso disc.iso --sign orphan.pfx
row source-date-epoch-not-a-number 1 "$ME: SOURCE_DATE_EPOCH 'yesterday' is not a number of seconds" \
  SOURCE_DATE_EPOCH=yesterday -- "${good[@]}" --iso disc.iso

pass "$ROWS rows refused with their message and status, nothing written${SKIPPED:+; skipped:$SKIPPED}"
