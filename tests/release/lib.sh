# shellcheck shell=bash
# Sourced by the release tests: what they share.
#
# Needs:
#   SETUP_EXE           the launcher the disc carries
#   FAKE_INSTALLER_EXE  tests/fixture/fake_installer.exe, as both installers
#   RELEASE_WORK        scratch folder; each test makes a fresh NAME.XXXX in
#                       it, removed on a pass and kept to look at otherwise
#
# A test ends with one "ok NAME: figures" line on stdout and exit 0, or one
# "FAIL NAME: reason" line on stderr and exit 1.

set -u

RELEASE_ROOT=$(CDPATH="" cd -- "$(dirname -- "${BASH_SOURCE[0]}")/../.." && pwd)
# shellcheck disable=SC2034 # for the tests that source this
MAKE_DISC=$RELEASE_ROOT/scripts/make_disc.sh
TEST_NAME=${TEST_NAME:-$(basename "$0" .sh)}
WORK=""
# Cleanups of the test's own, run before the work folder goes.
AT_EXIT=()

fail() {
  echo "FAIL $TEST_NAME: $*" >&2
  exit 1
}

pass() {
  echo "ok $TEST_NAME: $*"
  [[ -z "$WORK" ]] || { chmod -R u+w "$WORK" && rm -rf "$WORK"; }
  exit 0
}

_release_at_exit() {
  local i
  for ((i = ${#AT_EXIT[@]} - 1; i >= 0; i--)); do
    eval "${AT_EXIT[i]}" || true
  done
}
trap _release_at_exit EXIT

for _var in SETUP_EXE FAKE_INSTALLER_EXE RELEASE_WORK; do
  [[ -n "${!_var:-}" ]] || fail "$_var is not set"
done
[[ -f "$SETUP_EXE" ]] || fail "no launcher at SETUP_EXE=$SETUP_EXE"
[[ -f "$FAKE_INSTALLER_EXE" ]] || fail "no fixture at FAKE_INSTALLER_EXE=$FAKE_INSTALLER_EXE"
SETUP_EXE=$(realpath "$SETUP_EXE")
FAKE_INSTALLER_EXE=$(realpath "$FAKE_INSTALLER_EXE")
export SETUP_EXE
for _tool in xorriso osslsigncode openssl; do
  command -v "$_tool" >/dev/null || fail "$_tool is missing (scripts/install_deps.sh release)"
done

mkdir -p "$RELEASE_WORK" || fail "cannot make RELEASE_WORK=$RELEASE_WORK"
WORK=$(mktemp -d "$(cd "$RELEASE_WORK" && pwd -P)/$TEST_NAME.XXXX") ||
  fail "cannot make a folder in $RELEASE_WORK"

# make_installers DIR: en.exe and ja.exe, two distinct Windows programs (the
# Japanese one has a byte more), so a swap or a mix-up shows.
make_installers() {
  if ! { cp "$FAKE_INSTALLER_EXE" "$1/en.exe" && cp "$FAKE_INSTALLER_EXE" "$1/ja.exe" &&
    printf 'J' >>"$1/ja.exe"; }; then
    fail "cannot copy the fixture installer to $1"
  fi
}

# make_certificate DIR NAME PASSWORD [ISSUER [PURPOSE]]: a throwaway
# code-signing certificate, DIR/NAME.pem, and DIR/NAME.pfx with its key under
# PASSWORD. Self-signed without ISSUER; otherwise issued by DIR/ISSUER.pem
# and .key, and the PFX holds the certificate alone, without its issuer.
# PURPOSE, for a self-signed one, replaces codeSigning as its extended key
# usage.
make_certificate() {
  local dir=$1 name=$2 password=$3 issuer=${4:-} purpose=${5:-codeSigning} log=$1/openssl.log
  if [[ -z "$issuer" ]]; then
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Sorvel Test Signer $name" \
      -addext 'keyUsage=critical,digitalSignature' -addext "extendedKeyUsage=$purpose" \
      -keyout "$dir/$name.key" -out "$dir/$name.pem" >>"$log" 2>&1 ||
      fail "openssl could not make the certificate $name (see $log)"
  else
    printf '%s\n' 'keyUsage=critical,digitalSignature' 'extendedKeyUsage=codeSigning' \
      >"$dir/$name.ext"
    openssl req -newkey rsa:2048 -nodes -subj "/CN=Sorvel Test Signer $name" \
      -keyout "$dir/$name.key" -out "$dir/$name.csr" >>"$log" 2>&1 ||
      fail "openssl could not make a request for $name (see $log)"
    openssl x509 -req -in "$dir/$name.csr" -days 2 -CA "$dir/$issuer.pem" \
      -CAkey "$dir/$issuer.key" -CAcreateserial -extfile "$dir/$name.ext" \
      -out "$dir/$name.pem" >>"$log" 2>&1 ||
      fail "openssl could not issue the certificate $name (see $log)"
  fi
  PFX_PASSWORD=$password openssl pkcs12 -export -inkey "$dir/$name.key" -in "$dir/$name.pem" \
    -out "$dir/$name.pfx" -passout env:PFX_PASSWORD >>"$log" 2>&1 ||
    fail "openssl could not make $name.pfx (see $log)"
}

# make_ca DIR NAME: a throwaway certificate authority, DIR/NAME.pem and .key.
make_ca() {
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Sorvel Test CA $2" \
    -addext 'basicConstraints=critical,CA:TRUE' -addext 'keyUsage=critical,keyCertSign' \
    -keyout "$1/$2.key" -out "$1/$2.pem" >>"$1/openssl.log" 2>&1 ||
    fail "openssl could not make the authority $2 (see $1/openssl.log)"
}

# entries DIR: the names in DIR, blank-separated, sorted.
entries() {
  find "$1" -mindepth 1 -maxdepth 1 -printf '%f\n' | LC_ALL=C sort | paste -sd' '
}

# A folder's whole state: names, kinds, modes, sizes, dates and contents of
# all it holds. Two equal snapshots mean nothing in it was written, added or
# removed (the folder's own date shows a temporary that came and went).
snapshot() {
  (cd "$1" && find . -mindepth 1 -printf '%p\t%y\t%m\t%s\t%T@\n' | LC_ALL=C sort &&
    find . -type f -exec sha256sum {} + | LC_ALL=C sort -k2)
}

# The image's tree as one of its file systems sees it: norock (Joliet),
# nojoliet (Rock Ridge) or ecma119 (plain ISO 9660). A line a node: its
# mode, owner and group ids, then its path.
image_tree() {
  xorriso -no_rc -read_fs "$2" -indev "$1" -find / -exec lsdl 2>/dev/null |
    awk '{ head = $1 " " $3 " " $4; sub(/^[^\047]*\047/, ""); sub(/\047$/, ""); print head, $0 }' |
    LC_ALL=C sort -k4
}

# image_extract ISO DIR: the image's files as Rock Ridge gives them.
image_extract() {
  xorriso -no_rc -osirrox on -indev "$1" -extract / "$2" >"$2.log" 2>&1 ||
    fail "xorriso could not extract $1 (see $2.log)"
}

# image_volume_id ISO
image_volume_id() {
  xorriso -no_rc -indev "$1" -pvd_info 2>/dev/null | sed -n 's/^Volume Id *: //p'
}
