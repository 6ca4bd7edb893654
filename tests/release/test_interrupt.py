"""scripts/make_disc.sh interrupted while it places its results. A stand-in
for ln (which places the image) or mv (which places the disc) runs the real
tool and then sleeps, and the run's whole process group gets SIGINT or
SIGTERM during that sleep, as from Ctrl-C or a CI job's time-out. Each run
must leave either the whole result, the same as an undisturbed run's, and
say so, or nothing at all; and no temporary beside the results or in
TMPDIR."""

import os
import shutil
import signal
import subprocess

import pytest

from harness.release import MAKE_DISC, entries, fail_in, make_disc, make_installers, release_env, snapshot, \
    snapshot_changes
from harness.wine_session import wait_until

EPOCH = 1700000000
SHIM = """#!/usr/bin/env bash
"{real}" "$@"
status=$?
: >"{marker}"
sleep 2
exit $status
"""
WHOLE = "interrupted while placing the results; they were finished first and are whole"


def make_disc_args(work):
    return ["--english", str(work / "en.exe"), "--japanese", str(work / "ja.exe"), "--out", "disc",
            "--iso", "disc.iso"]


@pytest.fixture(scope="module")
def work(module_scratch, shipped_programs):
    make_installers(module_scratch, shipped_programs.fake_installer)
    reference = module_scratch / "reference"
    reference.mkdir()
    status, errors = make_disc(reference, *make_disc_args(module_scratch),
                               env=release_env(SETUP_EXE=shipped_programs.setup, SOURCE_DATE_EPOCH=EPOCH))
    if status:
        fail_in(module_scratch, f"an undisturbed run exited {status}: {errors.strip()}")
    return module_scratch


@pytest.mark.parametrize("tool", ["ln", "mv"])
@pytest.mark.parametrize("sig", [signal.SIGINT, signal.SIGTERM], ids=["INT", "TERM"])
def test_interrupt_while_placing(work, shipped_programs, tool, sig):
    row = work / f"{tool}-{sig.name}"
    shims, scratch, run_in = row / "shims", row / "scratch", row / "run"
    for folder in (shims, scratch, run_in):
        folder.mkdir(parents=True)
    marker = row / "placing"
    (shims / tool).write_text(SHIM.format(real=shutil.which(tool), marker=marker))
    (shims / tool).chmod(0o755)
    env = release_env(PATH=f"{shims}:{os.environ['PATH']}", TMPDIR=scratch, SETUP_EXE=shipped_programs.setup,
                      SOURCE_DATE_EPOCH=EPOCH)
    # A process group of its own, as a terminal gives a command, with the
    # signals at their defaults whatever ours are: a test run started in the
    # background has SIGINT ignored, and bash can't trap a signal ignored
    # at its start.
    with open(row / "err", "wb") as err:
        run = subprocess.Popen(["env", "--default-signal=INT,TERM,HUP", str(MAKE_DISC), *make_disc_args(work)],
                               cwd=run_in, env=env,
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err,
                               start_new_session=True, restore_signals=True)
    try:
        if not wait_until(lambda: marker.exists() or run.poll() is not None, 30000):
            fail_in(work, f"{tool}/{sig.name}: the run never reached {tool} (see {row / 'err'})")
        if not marker.exists():
            fail_in(work, f"{tool}/{sig.name}: the run ended with {run.returncode} before {tool} "
                          f"(see {row / 'err'})")
        os.killpg(run.pid, sig)
        status = run.wait(60)
    finally:
        if run.poll() is None:
            os.killpg(run.pid, signal.SIGKILL)
            run.wait()

    said = (row / "err").read_text(errors="replace")
    left = entries(run_in)
    if not left:
        if status == 0:
            fail_in(work, f"{tool}/{sig.name}: nothing was made, yet the run ended with 0")
    else:
        reference = snapshot(work / "reference" / "disc")
        disc = snapshot(run_in / "disc") if (run_in / "disc").exists() else []
        if left != ["disc", "disc.iso"] or disc != reference \
                or (run_in / "disc.iso").read_bytes() != (work / "reference" / "disc.iso").read_bytes():
            fail_in(work, f"{tool}/{sig.name}: left {left}, neither the whole result nor nothing: "
                          f"{snapshot_changes(reference, disc)}")
        if WHOLE not in said:
            fail_in(work, f"{tool}/{sig.name}: the whole result stands, but the run said [{said.strip()}], "
                          f"expected [{WHOLE}]")
        if status != 128 + sig:
            fail_in(work, f"{tool}/{sig.name}: the whole result stands, with status {status}, "
                          f"expected {128 + sig} for the signal")
    if entries(scratch):
        fail_in(work, f"{tool}/{sig.name}: left {entries(scratch)} in TMPDIR, expected it empty")
