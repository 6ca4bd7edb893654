#!/usr/bin/env bash
# scripts/make_disc.sh --sign: setup.exe on the disc and in the image carries
# a SHA-256 Authenticode signature with our description that osslsigncode
# verifies, by a throwaway certificate; the installers stay untouched; and
# the password reaches no tool's command line, and no tool's environment but
# openssl's: the package tools and git that run on the way see none of it.
# The tools run through stand-ins that log their arguments (and the mode of
# a -readpass file) before they hand over to the real ones.
# shellcheck source=tests/release/lib.sh
source "$(dirname "$0")/lib.sh"

unset SOURCE_DATE_EPOCH
# Blanks and shell characters: a password that is split or expanded on the
# way fails to open the certificate.
PASSWORD="it's a \$ecret; $$ * \"quoted\""
make_installers "$WORK"
make_certificate "$WORK" signer "$PASSWORD"

mkdir -p "$WORK/shims" "$WORK/scratch"
for tool in osslsigncode openssl xorriso dpkg-query apt-get git; do
  real=$(command -v "$tool")
  cat >"$WORK/shims/$tool" <<EOF
#!/usr/bin/env bash
{
  printf '%s' "$tool"; printf ' [%s]' "\$@"
  [[ -z "\${SIGN_PASSWORD+set}" ]] || printf ' (password in the environment)'
  echo
  for ((i = 1; i < \$#; i++)); do
    [[ "\${!i}" == -readpass ]] && j=\$((i + 1)) && echo "readpass mode \$(stat -c %a "\${!j}")"
  done
} >>"$WORK/argv.log"
exec "$real" "\$@"
EOF
  chmod +x "$WORK/shims/$tool"
done

start=$(date +%s%3N)
(cd "$WORK" && PATH="$WORK/shims:$PATH" TMPDIR="$WORK/scratch" SIGN_PASSWORD="$PASSWORD" \
  "$MAKE_DISC" --english en.exe --japanese ja.exe --out disc --iso disc.iso --sign signer.pfx) \
  >"$WORK/make_disc.out" 2>"$WORK/make_disc.err" ||
  fail "make_disc.sh --sign failed: $(head -n 3 "$WORK/make_disc.err" | tr '\n' '|')"
took=$(($(date +%s%3N) - start))

signed=$WORK/disc/setup.exe
osslsigncode verify -in "$signed" -CAfile "$WORK/signer.pem" >"$WORK/verify.txt" 2>&1 ||
  fail "osslsigncode does not verify the signed setup.exe (see $WORK/verify.txt)"
grep -qE '^Message digest algorithm +: SHA256' "$WORK/verify.txt" ||
  fail "the file digest is not SHA-256: $(grep -m1 'Message digest algorithm' "$WORK/verify.txt")"
grep -qxF $'\tText description: Sorvel 3.0 Setup' "$WORK/verify.txt" ||
  fail "the description is not 'Sorvel 3.0 Setup': $(grep -m1 'Text description' "$WORK/verify.txt")"
grep -q "Subject: /CN=Sorvel Test Signer signer$" "$WORK/verify.txt" ||
  fail "not signed by the test certificate: $(grep -m1 'Subject:' "$WORK/verify.txt")"
# Without its certificate trusted, the same file must not verify, or the
# check above proved nothing.
if osslsigncode verify -in "$signed" -CAfile /dev/null >/dev/null 2>&1; then
  fail "the signed setup.exe verifies with no trusted certificate at all"
fi
! cmp -s "$signed" "$SETUP_EXE" || fail "setup.exe on the disc is the unsigned launcher"
# Taking the signature off gives the launcher's code and data back: the
# signing changed nothing else.
osslsigncode remove-signature -in "$signed" -out "$WORK/unsigned.exe" >/dev/null 2>&1 ||
  fail "osslsigncode cannot take the signature off"
for exe in unsigned:"$WORK/unsigned.exe" launcher:"$SETUP_EXE"; do
  osslsigncode extract-data -in "${exe#*:}" -out "$WORK/${exe%%:*}.data" >/dev/null 2>&1 ||
    fail "osslsigncode cannot extract the data to be signed from ${exe#*:}"
done
cmp -s "$WORK/unsigned.data" "$WORK/launcher.data" ||
  fail "with its signature off, setup.exe is not the launcher"

image_extract "$WORK/disc.iso" "$WORK/extracted"
cmp -s "$WORK/extracted/setup.exe" "$signed" || fail "the image holds another setup.exe than the disc"
for lang in English:en Japanese:ja; do
  cmp -s "$WORK/extracted/${lang%%:*}/setup.exe" "$WORK/${lang#*:}.exe" ||
    fail "signing changed the ${lang%%:*} installer"
done

# The password: on no command line of the tools, in a private file while
# osslsigncode reads it, and gone with the scratch folder afterwards.
for call in 'osslsigncode \[sign\]' 'osslsigncode \[verify\]' 'openssl \[pkcs12\]' 'xorriso ' \
  'dpkg-query ' 'git '; do
  grep -q "^$call" "$WORK/argv.log" || fail "no call $call went through the stand-ins (see $WORK/argv.log)"
done
! grep -qF "$PASSWORD" "$WORK/argv.log" || fail "the password is on a command line (see $WORK/argv.log)"
leaks=$(grep -v '^openssl ' "$WORK/argv.log" | grep -F '(password in the environment)' || true)
[[ -z "$leaks" ]] || fail "the password is in the environment of [$(echo "$leaks" | cut -c1-60 | tr '\n' '|')]"
modes=$(sed -n 's/^readpass mode //p' "$WORK/argv.log")
[[ "$modes" == 600 ]] || fail "the password file's mode was [$modes], not 600"
[[ -z "$(entries "$WORK/scratch")" ]] || fail "left [$(entries "$WORK/scratch")] in TMPDIR"
# Every other tool make_disc.sh starts is out of the shims' sight: the
# script itself must use the password only to fill that file.
# shellcheck disable=SC2016 # the patterns are the script's text
uses=$(grep -n 'SIGN_PASSWORD' "$MAKE_DISC" | grep -v '^[0-9]*: *#' |
  grep -vE '"\$\{SIGN_PASSWORD:-\}"|env:SIGN_PASSWORD|export -n SIGN_PASSWORD$|printf .%s. "\$SIGN_PASSWORD" >"\$scratch/password"|\[\[ "\$SIGN_PASSWORD" != |die ' || true)
[[ -z "$uses" ]] || fail "make_disc.sh uses SIGN_PASSWORD otherwise: $(echo "$uses" | tr '\n' '|')"

# --timestamp hands its address to osslsigncode. No server answers here, so
# signing fails, and nothing is left.
rm -f "$WORK/argv.log"
mkdir "$WORK/stamped"
(cd "$WORK/stamped" && PATH="$WORK/shims:$PATH" TMPDIR="$WORK/scratch" SIGN_PASSWORD="$PASSWORD" \
  "$MAKE_DISC" --english ../en.exe --japanese ../ja.exe --out disc --iso disc.iso \
  --sign ../signer.pfx --timestamp http://127.0.0.1:9/) >/dev/null 2>"$WORK/stamped.err" &&
  fail "signing with an unreachable timestamp server succeeded"
grep -q '^osslsigncode \[sign\].* \[-ts\] \[http://127.0.0.1:9/\]' "$WORK/argv.log" ||
  fail "osslsigncode was not given -ts http://127.0.0.1:9/ (see $WORK/argv.log)"
[[ "$(wc -l <"$WORK/stamped.err")" == 1 && "$(cat "$WORK/stamped.err")" == "make_disc.sh: signing setup.exe failed: "* ]] ||
  fail "a failed signing said [$(tr '\n' '|' <"$WORK/stamped.err")]"
[[ -z "$(entries "$WORK/stamped")" && -z "$(entries "$WORK/scratch")" ]] ||
  fail "a failed signing left [$(entries "$WORK/stamped") $(entries "$WORK/scratch")]"

pass "SHA-256 signature with its description verifies, image holds the signed setup.exe, password on no command line and in no other tool's environment (mode 600 file); signed run ${took} ms"
