"""scripts/make_disc.sh refuses each bad input with one line on stderr and a
non-zero status, and writes nothing: each row runs in a folder of its own,
which afterwards must be exactly as before (the user's files intact, no
disc, no image, no temporary left behind), and with a scratch folder
(TMPDIR) of its own that must end empty."""

import os
import re
import shutil
import subprocess

import pytest

from harness.release import MAKE_DISC, entries, fail_in, make_ca, make_certificate, make_installers, release_env, \
    snapshot, snapshot_changes
from harness.wine_session import ROOT

PASSWORD = f"correct horse {os.getpid()}"
USAGE = ("usage: make_disc.sh --english EN_INSTALLER --japanese JA_INSTALLER --out DIR [--iso FILE] "
         "[--sign PFX] [--timestamp URL]")
ME = "make_disc.sh"
GOOD = ("--english", "en.exe", "--japanese", "ja.exe", "--out", "disc")
LONG_NAME = "n" * 256
# A signature that fails its check, with the reason osslsigncode (or OpenSSL
# under it) gave: each version words it its own way, so the reason must be
# there, not a pointer to a log that is gone and not the script's stand-in
# for a tool that said nothing; its words are the tool's.
NOT_VERIFIED = re.compile(rf"{ME}: the signature on setup.exe does not verify "
                          r"\((?!osslsigncode verify said nothing\))[^/()]*[A-Za-z][^/()]*\)")
NOBODY = 65534


@pytest.fixture(scope="module")
def work(module_scratch, shipped_programs):
    make_installers(module_scratch, shipped_programs.fake_installer)
    make_certificate(module_scratch, "signer", PASSWORD)
    # Signs, but its issuer is neither in the PFX nor trusted: no chain.
    make_ca(module_scratch, "authority")
    make_certificate(module_scratch, "orphan", PASSWORD, "authority")
    # A certificate for servers, not for code: it signs, and fails to verify.
    make_certificate(module_scratch, "server", PASSWORD, purpose="serverAuth")
    # A password that ends in a line break opens its PFX with openssl, and
    # not with osslsigncode, which reads the password as a line.
    make_certificate(module_scratch, "newline", PASSWORD + "\n")
    return module_scratch


def mz_only(offset, size):
    """The MZ header with e_lfanew (at 0x3c) set to offset, padded with zeros
    to size bytes: no PE signature anywhere."""
    return b"MZ" + bytes(58) + offset.to_bytes(4, "little") + bytes(size - 64)


def not_a_launcher(folder):
    launcher = bytearray((folder / "en.exe").read_bytes())
    launcher[:2] = b"ZM"
    (folder / "launcher.exe").write_bytes(launcher)


def locked(folder):
    (folder / "locked.exe").write_bytes((folder / "en.exe").read_bytes())
    (folder / "locked.exe").chmod(0)


def locked_folder(folder):
    (folder / "locked").mkdir()
    (folder / "locked" / "notes.txt").write_text("my notes\n")
    (folder / "locked").chmod(0)


def theirs(folder):
    """A folder of another user's that we may read but not write."""
    (folder / "theirs").mkdir()
    os.chown(folder / "theirs", NOBODY, NOBODY)


# What a row needs beyond the good inputs, made in its folder.
PREPARE = {
    "japanese-is-a-folder": lambda f: (f / "installer").mkdir(),
    "english-unreadable": locked,
    "english-not-a-program": lambda f: (f / "readme.txt").write_bytes(b"Sorvel 3.0\r\n"),
    "english-too-short": lambda f: (f / "stub.exe").write_bytes(b"MZ"),
    "japanese-no-pe-signature": lambda f: (f / "stub.exe").write_bytes(mz_only(128, 512)),
    "japanese-pe-offset-past-end": lambda f: (f / "stub.exe").write_bytes(mz_only(4096, 512)),
    "launcher-not-a-program": not_a_launcher,
    "out-not-empty": lambda f: ((f / "disc").mkdir(), (f / "disc" / "notes.txt").write_text("my notes\n")),
    "out-is-a-file": lambda f: (f / "disc").write_text("mine\n"),
    "iso-exists": lambda f: (f / "disc.iso").write_text("an older image\n"),
    "iso-inside-out": lambda f: (f / "disc").mkdir(),
    "out-unreadable": locked_folder,
    "out-parent-read-only": theirs,
    "iso-parent-read-only": theirs,
}

# Root reads and writes anything whatever its mode: these rows run without
# the capabilities that let it.
WITHOUT_OVERRIDES = {"english-unreadable", "out-unreadable", "out-parent-read-only", "iso-parent-read-only"}
# Root owns the checkout: this row runs as another user.
AS_NOBODY = {"checkout-of-another-user"}


def row(name, status, message, *args, **env):
    return pytest.param(status, message, args, env, id=name)


ROWS = [
    row("usage-no-arguments", 2, f"{ME}: --english is required; {USAGE}"),
    row("usage-no-japanese", 2, f"{ME}: --japanese is required; {USAGE}",
        "--english", "en.exe", "--out", "disc", "--iso", "disc.iso"),
    row("usage-no-out", 2, f"{ME}: --out is required; {USAGE}",
        "--english", "en.exe", "--japanese", "ja.exe", "--iso", "disc.iso"),
    row("usage-unknown-option", 2, f"{ME}: unknown option '--label'; {USAGE}", *GOOD, "--label", "SORVEL30"),
    row("usage-stray-argument", 2, f"{ME}: unknown option 'disc.iso'; {USAGE}", *GOOD, "disc.iso"),
    row("usage-value-missing", 2, f"{ME}: --iso needs a value; {USAGE}", *GOOD, "--iso"),
    row("usage-value-empty", 2, f"{ME}: --out needs a value; {USAGE}",
        "--english", "en.exe", "--japanese", "ja.exe", "--out", ""),
    row("usage-timestamp-without-sign", 2, f"{ME}: --timestamp works only with --sign; {USAGE}",
        *GOOD, "--iso", "disc.iso", "--timestamp", "http://timestamp.invalid/"),
    row("english-missing", 1, f"{ME}: English installer english.exe does not exist",
        "--english", "english.exe", "--japanese", "ja.exe", "--out", "disc", "--iso", "disc.iso"),
    row("japanese-is-a-folder", 1, f"{ME}: Japanese installer installer is not a file",
        "--english", "en.exe", "--japanese", "installer", "--out", "disc", "--iso", "disc.iso"),
    row("english-unreadable", 1, f"{ME}: English installer locked.exe cannot be read",
        "--english", "locked.exe", "--japanese", "ja.exe", "--out", "disc", "--iso", "disc.iso"),
    row("english-not-a-program", 1, f"{ME}: English installer readme.txt is not a Windows program (no MZ header)",
        "--english", "readme.txt", "--japanese", "ja.exe", "--out", "disc", "--iso", "disc.iso"),
    row("english-too-short", 1, f"{ME}: English installer stub.exe is not a Windows program (no MZ header)",
        "--english", "stub.exe", "--japanese", "ja.exe", "--out", "disc", "--iso", "disc.iso"),
    row("japanese-no-pe-signature", 1,
        f"{ME}: Japanese installer stub.exe is not a Windows program (no PE signature at offset 128)",
        "--english", "en.exe", "--japanese", "stub.exe", "--out", "disc", "--iso", "disc.iso"),
    row("japanese-pe-offset-past-end", 1,
        f"{ME}: Japanese installer stub.exe is not a Windows program (no PE signature at offset 4096)",
        "--english", "en.exe", "--japanese", "stub.exe", "--out", "disc", "--iso", "disc.iso"),
    row("launcher-missing", 1, f"{ME}: launcher {{row}}/out/setup.exe does not exist",
        *GOOD, "--iso", "disc.iso", SETUP_EXE="{row}/out/setup.exe"),
    row("launcher-not-a-program", 1, f"{ME}: launcher launcher.exe is not a Windows program (no MZ header)",
        *GOOD, "--iso", "disc.iso", SETUP_EXE="launcher.exe"),
    row("out-not-empty", 1, f"{ME}: output folder disc is not empty", *GOOD, "--iso", "disc.iso"),
    row("out-is-a-file", 1, f"{ME}: output folder disc exists and is not a folder", *GOOD, "--iso", "disc.iso"),
    row("out-parent-missing", 1, f"{ME}: folder discs/3.0, to hold the output folder, does not exist",
        "--english", "en.exe", "--japanese", "ja.exe", "--out", "discs/3.0/disc", "--iso", "disc.iso"),
    row("iso-exists", 1, f"{ME}: image disc.iso already exists", *GOOD, "--iso", "disc.iso"),
    row("iso-parent-missing", 1, f"{ME}: folder images, to hold the image, does not exist",
        *GOOD, "--iso", "images/disc.iso"),
    row("iso-inside-out", 1, f"{ME}: image disc/disc.iso would lie inside the output folder disc",
        *GOOD, "--iso", "disc/disc.iso"),
    row("certificate-missing", 1, f"{ME}: certificate release.pfx does not exist",
        *GOOD, "--iso", "disc.iso", "--sign", "release.pfx"),
    row("certificate-no-password", 1, f"{ME}: --sign needs the certificate's password in SIGN_PASSWORD",
        *GOOD, "--iso", "disc.iso", "--sign", "signer.pfx", SIGN_PASSWORD=""),
    row("certificate-wrong-password", 1,
        f"{ME}: certificate signer.pfx does not open with the password in SIGN_PASSWORD",
        *GOOD, "--iso", "disc.iso", "--sign", "signer.pfx", SIGN_PASSWORD=f"{PASSWORD}."),
    row("certificate-not-a-pfx", 1, f"{ME}: certificate en.exe does not open with the password in SIGN_PASSWORD",
        *GOOD, "--iso", "disc.iso", "--sign", "en.exe"),
    # Fails only after the disc was laid out and signed: the half-made disc
    # has to go too.
    row("signature-does-not-verify", 1, NOT_VERIFIED, *GOOD, "--iso", "disc.iso", "--sign", "orphan.pfx"),
    row("source-date-epoch-not-a-number", 1, f"{ME}: SOURCE_DATE_EPOCH 'yesterday' is not a number of seconds",
        *GOOD, "--iso", "disc.iso", SOURCE_DATE_EPOCH="yesterday"),
    # The image's file dates end with 2155; xorriso would take a later time
    # and write dates that disagree with its header, or refuse it late.
    row("source-date-epoch-past-2155", 1,
        f"{ME}: SOURCE_DATE_EPOCH '6000000000' lies past the end of 2155, the last year the image can hold",
        *GOOD, "--iso", "disc.iso", SOURCE_DATE_EPOCH="6000000000"),
    row("source-date-epoch-past-64-bits", 1,
        f"{ME}: SOURCE_DATE_EPOCH '99999999999999999999' lies past the end of 2155, the last year the image can hold",
        *GOOD, "--iso", "disc.iso", SOURCE_DATE_EPOCH="99999999999999999999"),
    # Another user's checkout: git refuses it, and a date made up instead
    # would give another image.
    row("checkout-of-another-user", 1,
        f"{ME}: cannot take the last commit's time from git (fatal: detected dubious ownership in repository "
        "at '{checkout}'); set SOURCE_DATE_EPOCH", *GOOD, "--iso", "disc.iso"),
    # Names that start with a dash are paths, not options.
    row("out-dash-parent-missing", 1, f"{ME}: folder -p, to hold the output folder, does not exist",
        "--english", "en.exe", "--japanese", "ja.exe", "--out", "-p/disc", "--iso", "disc.iso"),
    row("iso-dash-parent-missing", 1, f"{ME}: folder -q, to hold the image, does not exist",
        *GOOD, "--iso", "-q/disc.iso"),
    row("out-name-too-long", 1, f"{ME}: the name of output folder {LONG_NAME} is 256 bytes long; the limit is 255",
        "--english", "en.exe", "--japanese", "ja.exe", "--out", LONG_NAME, "--iso", "disc.iso"),
    row("iso-name-too-long", 1, f"{ME}: the name of image {LONG_NAME} is 256 bytes long; the limit is 255",
        *GOOD, "--iso", LONG_NAME),
    row("out-unreadable", 1, f"{ME}: output folder locked cannot be read",
        "--english", "en.exe", "--japanese", "ja.exe", "--out", "locked", "--iso", "disc.iso"),
    row("out-parent-read-only", 1, f"{ME}: folder theirs, to hold the output folder, cannot be written",
        "--english", "en.exe", "--japanese", "ja.exe", "--out", "theirs/disc"),
    row("iso-parent-read-only", 1, f"{ME}: folder theirs, to hold the image, cannot be written",
        *GOOD, "--iso", "theirs/disc.iso"),
    row("password-ends-in-line-feed", 1,
        f"{ME}: the password in SIGN_PASSWORD holds a line break, which osslsigncode cannot take",
        *GOOD, "--iso", "disc.iso", "--sign", "newline.pfx", SIGN_PASSWORD=PASSWORD + "\n"),
    row("password-ends-in-carriage-return", 1,
        f"{ME}: the password in SIGN_PASSWORD holds a line break, which osslsigncode cannot take",
        *GOOD, "--iso", "disc.iso", "--sign", "signer.pfx", SIGN_PASSWORD=PASSWORD + "\r"),
    row("signature-for-servers", 1, NOT_VERIFIED, *GOOD, "--iso", "disc.iso", "--sign", "server.pfx"),
]


def another_users_checkout(folder):
    """A checkout of ours, as far as make_disc.sh can tell (its scripts
    and a git repository with a commit), in `folder`: owned by us, entered
    by another user."""
    checkout = folder / "checkout"
    (checkout / "scripts").mkdir(parents=True)
    for script in ("make_disc.sh", "install_deps.sh"):
        shutil.copy2(ROOT / "scripts" / script, checkout / "scripts" / script)
    git = ["git", "-C", str(checkout), "-c", "user.name=Sorvel Test", "-c", "user.email=test@sorvel.invalid"]
    for command in (["init", "-q"], ["add", "scripts"], ["commit", "-q", "-m", "scripts"]):
        if subprocess.run([*git, *command], stdin=subprocess.DEVNULL, capture_output=True).returncode:
            fail_in(folder, f"git {command[0]} failed in {checkout}")
    return checkout


@pytest.mark.parametrize("want_status, want_message, args, settings", ROWS)
def test_bad_input(work, shipped_programs, request, want_status, want_message, args, settings):
    name = request.node.callspec.id
    rows, script, launcher, checkout = work / "rows", MAKE_DISC, shipped_programs.setup, ROOT
    as_user = []
    home = {}
    if os.geteuid() == 0 and name in WITHOUT_OVERRIDES:
        as_user = ["setpriv", "--inh-caps=-all", "--bounding-set=-dac_override,-dac_read_search"]
    if os.geteuid() == 0 and name in AS_NOBODY:
        as_user = ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups"]
        # Everything that user must reach, the script included, lies where
        # they may go, never in the checkout.
        rows = request.getfixturevalue("open_scratch")
        checkout = another_users_checkout(rows)
        script = checkout / "scripts" / "make_disc.sh"
        launcher = rows / "setup.exe"
        shutil.copyfile(shipped_programs.setup, launcher)
    folder, scratch = rows / name, rows / f"{name}.scratch"
    folder.mkdir(parents=True)
    scratch.mkdir()
    for inputs in ("en.exe", "ja.exe", "signer.pfx", "orphan.pfx", "server.pfx", "newline.pfx"):
        shutil.copyfile(work / inputs, folder / inputs)
    PREPARE.get(name, lambda f: None)(folder)
    if name in AS_NOBODY:
        for mine in (folder, scratch):
            mine.chmod(0o777)
        home = {"HOME": folder}
    env = release_env(**{"TMPDIR": scratch, "SETUP_EXE": launcher, "SIGN_PASSWORD": PASSWORD, **home,
                         **{k: v.format(row=folder) for k, v in settings.items()}})

    before = snapshot(folder)
    with open(folder.parent / f"{name}.out", "wb") as out:
        run = subprocess.run([*as_user, str(script), *args], cwd=folder, env=env, stdin=subprocess.DEVNULL,
                             stdout=out, stderr=subprocess.PIPE)
    after = snapshot(folder)
    message = run.stderr.decode(errors="replace").rstrip("\n")
    if isinstance(want_message, re.Pattern):
        matches, want_message = want_message.fullmatch(message), want_message.pattern
    else:
        want_message = want_message.format(row=folder, checkout=checkout)
        matches = message == want_message
    if not matches:
        fail_in(rows, f"stderr was [{' | '.join(message.splitlines()[:5])}], expected [{want_message}]")
    if run.returncode != want_status:
        fail_in(rows, f"exit status {run.returncode}, expected {want_status}")
    if before != after:
        fail_in(rows, f"the folder changed, expected it untouched: {snapshot_changes(before, after)}")
    if entries(scratch):
        fail_in(rows, f"left {entries(scratch)} in TMPDIR, expected it empty")
