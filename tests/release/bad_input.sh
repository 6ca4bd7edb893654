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
# A certificate for servers, not for code: it signs, and fails to verify.
make_certificate "$WORK" server "$PASSWORD" "" serverAuth
# A password that ends in a line break opens its PFX with openssl, and not
# with osslsigncode, which reads the password as a line.
make_certificate "$WORK" newline "$PASSWORD"$'\n'
LONG_NAME=$(printf 'n%.0s' {1..256})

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
    out-unreadable) mkdir locked && printf 'my notes\n' >locked/notes.txt && chmod 000 locked ;;
    out-parent-read-only | iso-parent-read-only) mkdir theirs ;;
    out-is-a-file) printf 'mine\n' >disc ;;
    iso-exists) printf 'an older image\n' >disc.iso ;;
    iso-inside-out) mkdir disc ;;
  esac
}

ROWS=0
SKIPPED=""
AS_NOBODY="english-unreadable out-unreadable out-parent-read-only iso-parent-read-only checkout-of-another-user"

# row NAME STATUS MESSAGE [VAR=VALUE...] -- ARGS...
row() {
  local name=$1 want_status=$2 want_message=$3 dir=$WORK/rows/$1 env=() as=()
  shift 3
  while [[ $1 != -- ]]; do env+=("$1"); shift; done
  shift
  mkdir -p "$dir" "$dir.scratch" || fail "cannot make $dir"
  ln "$WORK"/{en,ja}.exe "$WORK"/{signer,orphan,server,newline}.pfx "$dir/"
  (cd "$dir" && prepare "$name") || fail "$name: cannot prepare the row"
  if [[ " $AS_NOBODY " == *" $name "* && $(id -u) == 0 ]]; then
    # Root reads and writes anything, and owns the checkout: these rows run
    # as nobody.
    chmod 755 "$WORK" "$WORK/rows" && chmod 777 "$dir"
    as=(setpriv --reuid=65534 --regid=65534 --clear-groups)
    env+=(HOME="$dir")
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
# The image's file dates end with 2155; xorriso would take a later time and
# write dates that disagree with its header, or refuse it late.
row source-date-epoch-past-2155 1 "$ME: SOURCE_DATE_EPOCH '6000000000' lies past the end of 2155, the last year the image can hold" \
  SOURCE_DATE_EPOCH=6000000000 -- "${good[@]}" --iso disc.iso
row source-date-epoch-past-64-bits 1 "$ME: SOURCE_DATE_EPOCH '99999999999999999999' lies past the end of 2155, the last year the image can hold" \
  SOURCE_DATE_EPOCH=99999999999999999999 -- "${good[@]}" --iso disc.iso
# Another user's checkout: git refuses it, and a date made up instead would
# give another image.
row checkout-of-another-user 1 "$ME: cannot take the last commit's time from git (fatal: detected dubious ownership in repository at '$RELEASE_ROOT'); set SOURCE_DATE_EPOCH" -- \
  "${good[@]}" --iso disc.iso
# Names that start with a dash are paths, not options.
row out-dash-parent-missing 1 "$ME: folder -p, to hold the output folder, does not exist" -- \
  --english en.exe --japanese ja.exe --out -p/disc --iso disc.iso
row iso-dash-parent-missing 1 "$ME: folder -q, to hold the image, does not exist" -- \
  "${good[@]}" --iso -q/disc.iso
row out-name-too-long 1 "$ME: the name of output folder $LONG_NAME is 256 bytes long; the limit is 255" -- \
  --english en.exe --japanese ja.exe --out "$LONG_NAME" --iso disc.iso
row iso-name-too-long 1 "$ME: the name of image $LONG_NAME is 256 bytes long; the limit is 255" -- \
  "${good[@]}" --iso "$LONG_NAME"
row out-unreadable 1 "$ME: output folder locked cannot be read" \
  SOURCE_DATE_EPOCH=1700000000 -- --english en.exe --japanese ja.exe --out locked --iso disc.iso
row out-parent-read-only 1 "$ME: folder theirs, to hold the output folder, cannot be written" \
  SOURCE_DATE_EPOCH=1700000000 -- --english en.exe --japanese ja.exe --out theirs/disc
row iso-parent-read-only 1 "$ME: folder theirs, to hold the image, cannot be written" \
  SOURCE_DATE_EPOCH=1700000000 -- --english en.exe --japanese ja.exe --out disc --iso theirs/disc.iso
row password-ends-in-line-feed 1 "$ME: the password in SIGN_PASSWORD holds a line break, which osslsigncode cannot take" \
  SIGN_PASSWORD="$PASSWORD"$'\n' -- "${good[@]}" --iso disc.iso --sign newline.pfx
row password-ends-in-carriage-return 1 "$ME: the password in SIGN_PASSWORD holds a line break, which osslsigncode cannot take" \
  SIGN_PASSWORD="$PASSWORD"$'\r' -- "${good[@]}" --iso disc.iso --sign signer.pfx
# osslsigncode's own reason, not a pointer to a log that is gone.
row signature-for-servers 1 "$ME: the signature on setup.exe does not verify (Unsupported Signer's certificate purpose XKU_CODE_SIGN)" -- \
  "${good[@]}" --iso disc.iso --sign server.pfx

pass "$ROWS rows refused with their message and status, nothing written${SKIPPED:+; skipped:$SKIPPED}"
