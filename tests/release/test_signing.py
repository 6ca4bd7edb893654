"""scripts/make_disc.sh --sign: setup.exe on the disc and in the image carries
a SHA-256 Authenticode signature with our description that osslsigncode
verifies, by a throwaway certificate; the installers stay untouched; and the
password reaches no tool's command line. The tools run through stand-ins
that log their arguments (and the mode of a -readpass file) to SHIM_LOG
before they hand over to the real ones."""

import os
import re
import shutil
import subprocess

import pytest

from harness.release import MAKE_DISC, entries, fail_in, image_extract, make_certificate, make_disc, \
    make_installers, release_env

# Blanks and shell characters: a password that is split or expanded on the
# way fails to open the certificate.
PASSWORD = f"it's a $ecret; {os.getpid()} * \"quoted\""
SHIM = """#!/usr/bin/env bash
{{
  printf '%s' "{tool}"; printf ' [%s]' "$@"
  [[ -z "${{SIGN_PASSWORD+set}}" ]] || printf ' (password in the environment)'
  echo
  for ((i = 1; i < $#; i++)); do
    [[ "${{!i}}" == -readpass ]] && j=$((i + 1)) && echo "readpass mode $(stat -c %a "${{!j}}")"
  done
}} >>"$SHIM_LOG"
exec "{real}" "$@"
"""


@pytest.fixture(scope="module")
def work(module_scratch, shipped_programs):
    make_installers(module_scratch, shipped_programs.fake_installer)
    make_certificate(module_scratch, "signer", PASSWORD)
    for folder in ("shims", "scratch"):
        (module_scratch / folder).mkdir()
    # The package tools and git run on the way too: they must see no password.
    for tool in ("osslsigncode", "openssl", "xorriso", "dpkg-query", "apt-get", "git"):
        shim = module_scratch / "shims" / tool
        shim.write_text(SHIM.format(tool=tool, real=shutil.which(tool)))
        shim.chmod(0o755)
    return module_scratch


def signing(work, shipped_programs, log):
    """make_disc.sh's environment for a signed run through the stand-ins."""
    return release_env(PATH=f"{work / 'shims'}:{os.environ['PATH']}", TMPDIR=work / "scratch",
                       SIGN_PASSWORD=PASSWORD, SHIM_LOG=log, SETUP_EXE=shipped_programs.setup)


@pytest.fixture(scope="module")
def signed(work, shipped_programs):
    """The signed run's setup.exe."""
    (work / "run").mkdir()
    status, errors = make_disc(work / "run", "--english", "../en.exe", "--japanese", "../ja.exe", "--out", "disc",
                               "--iso", "disc.iso", "--sign", "../signer.pfx",
                               env=signing(work, shipped_programs, work / "argv.log"))
    if status:
        fail_in(work, f"make_disc.sh --sign exited {status}, expected 0: [{' | '.join(errors.splitlines()[:3])}]")
    return work / "run" / "disc" / "setup.exe"


def osslsigncode(*args):
    return subprocess.run(["osslsigncode", *map(str, args)], stdin=subprocess.DEVNULL, capture_output=True,
                          text=True)


def test_signature(work, signed, shipped_programs):
    verified = osslsigncode("verify", "-in", signed, "-CAfile", work / "signer.pem")
    (work / "verify.txt").write_text(verified.stdout + verified.stderr)
    if verified.returncode:
        fail_in(work, f"osslsigncode does not verify the signed setup.exe (see {work / 'verify.txt'})")
    lines = verified.stdout.splitlines()
    first = lambda pattern: next((line for line in lines if re.search(pattern, line)), None)
    if not first(r"^Message digest algorithm +: SHA256"):
        fail_in(work, f"the file digest is not SHA-256: {first('Message digest algorithm')}")
    if "\tText description: Sorvel 3.0 Setup" not in lines:
        fail_in(work, f"the description is not 'Sorvel 3.0 Setup': {first('Text description')}")
    if not first(r"Subject: /CN=Sorvel Test Signer signer$"):
        fail_in(work, f"not signed by the test certificate: {first('Subject:')}")
    # Without its certificate trusted, the same file must not verify, or the
    # check above proved nothing.
    if osslsigncode("verify", "-in", signed, "-CAfile", "/dev/null").returncode == 0:
        fail_in(work, "the signed setup.exe verifies with no trusted certificate at all")
    if signed.read_bytes() == shipped_programs.setup.read_bytes():
        fail_in(work, "setup.exe on the disc is the unsigned launcher")
    # Taking the signature off gives the launcher back, byte for byte: the
    # signing changed nothing else. (remove-signature and verify are the
    # commands every osslsigncode has, bookworm's 2.5 included.)
    if osslsigncode("remove-signature", "-in", signed, "-out", work / "unsigned.exe").returncode:
        fail_in(work, "osslsigncode cannot take the signature off")
    unsigned = (work / "unsigned.exe").read_bytes()
    launcher = shipped_programs.setup.read_bytes()
    if unsigned != launcher:
        differ = next((offset for offset, (a, b) in enumerate(zip(unsigned, launcher)) if a != b),
                      min(len(unsigned), len(launcher)))
        fail_in(work, f"with its signature off, setup.exe is not the launcher: {len(unsigned)} bytes against "
                      f"{len(launcher)}, first different at offset {differ}")


def test_image_holds_the_signed_launcher(work, signed):
    image_extract(work / "run" / "disc.iso", work / "extracted")
    if (work / "extracted" / "setup.exe").read_bytes() != signed.read_bytes():
        fail_in(work, "the image holds another setup.exe than the disc")
    for language, installer in (("English", "en.exe"), ("Japanese", "ja.exe")):
        if (work / "extracted" / language / "setup.exe").read_bytes() != (work / installer).read_bytes():
            fail_in(work, f"signing changed the {language} installer")


def test_password_stays_private(work, signed):
    """On no command line of the tools, in a private file while osslsigncode
    reads it, and gone with the scratch folder afterwards."""
    log = (work / "argv.log").read_text(errors="replace").splitlines()
    for call in (r"osslsigncode \[sign\]", r"osslsigncode \[verify\]", r"openssl \[pkcs12\]", "xorriso ",
                 "dpkg-query ", "git "):
        if not any(re.match(call, line) for line in log):
            fail_in(work, f"no call {call} went through the stand-ins (see {work / 'argv.log'})")
    if any(PASSWORD in line for line in log):
        fail_in(work, f"the password is on a command line (see {work / 'argv.log'})")
    leaks = [line[:60] for line in log if not line.startswith("openssl ") and "(password in the environment)" in line]
    if leaks:
        fail_in(work, f"the password is in the environment of {leaks}, expected openssl's alone")
    modes = [line.removeprefix("readpass mode ") for line in log if line.startswith("readpass mode ")]
    if modes != ["600"]:
        fail_in(work, f"the password file's mode was {modes}, expected 600")
    if entries(work / "scratch"):
        fail_in(work, f"left {entries(work / 'scratch')} in TMPDIR, expected it empty")
    # Every other tool make_disc.sh starts is out of the stand-ins' sight: the
    # script itself must use the password only to fill that file.
    allowed = re.compile(r'"\$\{SIGN_PASSWORD:-\}"|env:SIGN_PASSWORD|export -n SIGN_PASSWORD$|'
                         r'printf .%s. "\$SIGN_PASSWORD" >"\$scratch/password"|\[\[ "\$SIGN_PASSWORD" != |die ')
    uses = [f"{number}: {line.strip()}" for number, line in enumerate(MAKE_DISC.read_text().splitlines(), 1)
            if "SIGN_PASSWORD" in line and not line.lstrip().startswith("#") and not allowed.search(line)]
    if uses:
        fail_in(work, f"make_disc.sh uses SIGN_PASSWORD otherwise: {uses}")


def test_timestamp_server(work, shipped_programs):
    """--timestamp hands its address to osslsigncode. No server answers here,
    so signing fails, and nothing is left."""
    stamped = work / "stamped"
    stamped.mkdir()
    log = work / "stamped-argv.log"
    status, errors = make_disc(stamped, "--english", "../en.exe", "--japanese", "../ja.exe", "--out", "disc",
                               "--iso", "disc.iso", "--sign", "../signer.pfx", "--timestamp", "http://127.0.0.1:9/",
                               env=signing(work, shipped_programs, log))
    if status == 0:
        fail_in(work, "signing with an unreachable timestamp server succeeded, expected it to fail")
    if not any(re.match(r"osslsigncode \[sign\].* \[-ts\] \[http://127.0.0.1:9/\]", line)
               for line in log.read_text(errors="replace").splitlines()):
        fail_in(work, f"osslsigncode was not given -ts http://127.0.0.1:9/ (see {log})")
    if len(errors.splitlines()) != 1 or not errors.startswith("make_disc.sh: signing setup.exe failed: "):
        fail_in(work, f"a failed signing said [{' | '.join(errors.splitlines())}], expected one line "
                      "'make_disc.sh: signing setup.exe failed: ...'")
    if entries(stamped) or entries(work / "scratch"):
        fail_in(work, f"a failed signing left {entries(stamped) + entries(work / 'scratch')}, expected nothing")
