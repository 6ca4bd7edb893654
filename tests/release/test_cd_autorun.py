"""The signed disc as a CD under Wine: the image's files, read-only, as drive
D: of type cdrom, and its autorun.inf's open= line run from D:\\ as AutoPlay
runs it. Over an installed 3.0.0.4 the launcher starts D:\\English\\setup.exe
and ends once that window has closed; over 3.0.0.5 it starts nothing; and
nothing on D: changes.

D:, its drive type and the product key are taken back on every way out; a D:
that was there before is put back as it was."""

import os
import subprocess
from pathlib import Path

import pytest

from harness.release import fail_in, image_extract, make_certificate, make_disc, make_installers, release_env, \
    snapshot, snapshot_changes
from harness.wine_case import POLL_MS, PRODUCT_KEY, UNDER_GRACE_MS, Launch, launcher_env, set_installed_version, \
    windows_path
from harness.wine_session import ROOT

# The launcher checks every 200 ms; the latency on top (a CD's slow start
# among it) is scaled, and the bound stays well under the 45 s grace that a
# launcher which missed the window would wait out.
EXIT_LATENCY_MS = 1800
CASE_TIMEOUT_S = 60
DRIVES_KEY = "HKLM\\Software\\Wine\\Drives"
PASSWORD = f"cd test {os.getpid()}"


def drive_type(session):
    """D:'s type in Wine's registry, or None."""
    query = subprocess.run(["wine", "reg", "query", DRIVES_KEY, "/v", "d:"], env=session.env,
                           stdin=subprocess.DEVNULL, capture_output=True, text=True,
                           timeout=session.pace.s(30))
    for line in query.stdout.splitlines():
        fields = line.split()
        if fields[:2] == ["d:", "REG_SZ"] and len(fields) > 2:
            return fields[2]
    return None


@pytest.fixture(scope="module")
def cd(module_scratch, wine_session, wine_programs):
    """The disc, made of the tree's launcher, signed, with the fixture as both
    installers, and its image's files mapped as D:, a cdrom."""
    work = module_scratch
    make_installers(work, wine_programs.fake_installer)
    make_certificate(work, "signer", PASSWORD)
    (work / "made").mkdir()
    status, errors = make_disc(work / "made", "--english", "../en.exe", "--japanese", "../ja.exe", "--out", "disc",
                               "--iso", "disc.iso", "--sign", "../signer.pfx",
                               env=release_env(SIGN_PASSWORD=PASSWORD, SETUP_EXE=wine_programs.setup))
    if status:
        fail_in(work, f"make_disc.sh failed: [{' | '.join(errors.splitlines()[-3:])}]")
    cd = work / "cd"
    image_extract(work / "made" / "disc.iso", cd)
    with open(work / "verify.txt", "wb") as verify:
        if subprocess.run(["osslsigncode", "verify", "-in", cd / "setup.exe", "-CAfile", work / "signer.pem"],
                          stdin=subprocess.DEVNULL, stdout=verify, stderr=verify).returncode:
            fail_in(work, f"setup.exe from the image is not signed as made (see {work / 'verify.txt'})")
    for folder, dirs, names in os.walk(cd):
        for name in dirs + names + ["."]:
            path = os.path.join(folder, name)
            os.chmod(path, os.stat(path).st_mode & ~0o222)

    link = wine_session.prefix / "dosdevices" / "d:"
    # Whatever had D: before gets it back, unless it is a D: of ours that a
    # killed run left.
    old_link = os.readlink(link) if link.is_symlink() else None
    if old_link and Path(os.path.realpath(link)).is_relative_to(ROOT / "build"):
        old_link = None
    old_type = drive_type(wine_session) if old_link else None
    try:
        if link.is_symlink() or link.exists():
            link.unlink()
        link.symlink_to(cd)
        if wine_session.run(["wine", "reg", "add", DRIVES_KEY, "/v", "d:", "/d", "cdrom", "/f"]):
            fail_in(work, "cannot make D: a cdrom drive")
        yield work, cd
    finally:
        if link.is_symlink() or link.exists():
            link.unlink()
        if old_link:
            link.symlink_to(old_link)
        if old_type:
            wine_session.run(["wine", "reg", "add", DRIVES_KEY, "/v", "d:", "/d", old_type, "/f"])
        else:
            wine_session.run(["wine", "reg", "delete", DRIVES_KEY, "/v", "d:", "/f"])
        wine_session.run(["wine", "reg", "delete", PRODUCT_KEY, "/f"])


def autoplay(work, cd, session, version):
    """Runs the open= line of the disc's autorun.inf from D:\\, as AutoPlay
    does, over `version` installed."""
    set_installed_version(session, version, work)
    lines = (cd / "autorun.inf").read_text().splitlines()
    command = next((line.removeprefix("open=").split() for line in lines if line.startswith("open=")), None)
    if not command:
        fail_in(work, f"autorun.inf has no open= line: {lines}")
    run = work / f"over-{version}"
    run.mkdir()
    env = launcher_env(session, "en_US.UTF-8", {"FAKE_INSTALLER_LOG": windows_path(session.prefix, run / "fixture.log"),
                                                "FAKE_INSTALLER_WINDOW_MS": "500"})
    return Launch(work, run, ["wine", f"D:\\{command[0]}", *command[1:]], cd, env, session.pace,
                  session.pace.s(CASE_TIMEOUT_S)).finish()


@pytest.mark.parametrize("version, starts", [
    pytest.param("3.0.0.4", True, id="cd-autorun-over-older-starts-english"),
    pytest.param("3.0.0.5", False, id="cd-autorun-over-same-starts-nothing"),
])
def test_cd_autorun(cd, wine_session, version, starts):
    work, folder = cd
    before = snapshot(folder)
    launch = autoplay(work, folder, wine_session, version)
    if starts:
        launch.expect_starts(1, f"over {version}")
        installer = "D:\\English\\setup.exe"
        # AutoPlay starts the launcher in D:\.
        launch.expect_started(installer, installer, "D:\\")
        launch.expect_exit_after_close(bound_ms=wine_session.pace.ms(EXIT_LATENCY_MS, POLL_MS, UNDER_GRACE_MS))
    else:
        launch.expect_starts(0, f"over {version}")
    after = snapshot(folder)
    if before != after:
        fail_in(work, f"D: changed, expected it untouched: {snapshot_changes(before, after)}")
