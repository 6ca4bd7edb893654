"""scripts/make_disc.sh refuses each bad input with one line on stderr and a
non-zero status, and writes nothing: each row runs in a folder of its own,
which afterwards must be exactly as before (the user's files intact, no
disc, no image, no temporary left behind), and with a scratch folder
(TMPDIR) of its own that must end empty."""

import os
import subprocess

import pytest

from harness.release import MAKE_DISC, entries, fail_in, make_ca, make_certificate, make_installers, release_env, \
    snapshot, snapshot_changes

PASSWORD = f"correct horse {os.getpid()}"
USAGE = ("usage: make_disc.sh --english EN_INSTALLER --japanese JA_INSTALLER --out DIR [--iso FILE] "
         "[--sign PFX] [--timestamp URL]")
ME = "make_disc.sh"
GOOD = ("--english", "en.exe", "--japanese", "ja.exe", "--out", "disc")


@pytest.fixture(scope="module")
def work(module_scratch, shipped_programs):
    make_installers(module_scratch, shipped_programs.fake_installer)
    make_certificate(module_scratch, "signer", PASSWORD)
    # Signs, but its issuer is neither in the PFX nor trusted: no chain.
    make_ca(module_scratch, "authority")
    make_certificate(module_scratch, "orphan", PASSWORD, "authority")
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
}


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
    row("signature-does-not-verify", 1,
        f"{ME}: the signature on setup.exe does not verify (unable to get local issuer certificate)",
        *GOOD, "--iso", "disc.iso", "--sign", "orphan.pfx"),
    row("source-date-epoch-not-a-number", 1, f"{ME}: SOURCE_DATE_EPOCH 'yesterday' is not a number of seconds",
        *GOOD, "--iso", "disc.iso", SOURCE_DATE_EPOCH="yesterday"),
]


@pytest.mark.parametrize("want_status, want_message, args, settings", ROWS)
def test_bad_input(work, shipped_programs, request, want_status, want_message, args, settings):
    name = request.node.callspec.id
    folder, scratch = work / "rows" / name, work / "rows" / f"{name}.scratch"
    folder.mkdir(parents=True)
    scratch.mkdir()
    for inputs in ("en.exe", "ja.exe", "signer.pfx", "orphan.pfx"):
        os.link(work / inputs, folder / inputs)
    PREPARE.get(name, lambda f: None)(folder)
    as_user = []
    if name == "english-unreadable" and os.geteuid() == 0:
        # Root reads any file whatever its mode: this row runs without the
        # capabilities that let it.
        as_user = ["setpriv", "--inh-caps=-all", "--bounding-set=-dac_override,-dac_read_search"]
    env = release_env(**{"TMPDIR": scratch, "SETUP_EXE": shipped_programs.setup, "SIGN_PASSWORD": PASSWORD,
                         **{k: v.format(row=folder) for k, v in settings.items()}})

    before = snapshot(folder)
    with open(folder.parent / f"{name}.out", "wb") as out:
        run = subprocess.run([*as_user, str(MAKE_DISC), *args], cwd=folder, env=env, stdin=subprocess.DEVNULL,
                             stdout=out, stderr=subprocess.PIPE)
    after = snapshot(folder)
    message = run.stderr.decode(errors="replace").rstrip("\n")
    want_message = want_message.format(row=folder)
    if message != want_message:
        fail_in(work, f"stderr was [{' | '.join(message.splitlines()[:5])}], expected [{want_message}]")
    if run.returncode != want_status:
        fail_in(work, f"exit status {run.returncode}, expected {want_status}")
    if before != after:
        fail_in(work, f"the folder changed, expected it untouched: {snapshot_changes(before, after)}")
    if entries(scratch):
        fail_in(work, f"left {entries(scratch)} in TMPDIR, expected it empty")
