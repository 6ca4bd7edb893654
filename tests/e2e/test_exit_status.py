"""The launcher's exit status, read whole through launch_meter (a unix parent
sees only its low 8 bits): the installer's exit code, from the process whose
window was watched; the started process's, or 0, when that process lingers;
and 1618 for a second launcher of the same setup."""

import pytest

from harness.waits import scaled

# The launcher waits this long for the window's process after its window
# (WindowOwnerExitWaitMs): a behaviour, never scaled.
OWNER_WAIT_MS = 10000
# An end earlier than this is no wait of 10 s.
OWNER_WAIT_EARLIEST_MS = OWNER_WAIT_MS - 500
# On an idle machine it ends by 12 s after the window; the latency past the
# 10 s is scaled.
OWNER_WAIT_LATENCY_MS = 2000
# The window's process lingers past the launcher's wait, however late the
# launcher saw the window close.
LINGER_MS = scaled(2500, OWNER_WAIT_MS)


def metered_run(case, installer, handover, run=None):
    """One metered run of an English disc. With a hand-over the first process
    ends with 1, a code that must not win."""
    disc = case.lay_disc("English")
    if handover:
        installer = dict(installer, HANDOVER=1, HANDOVER_EXIT_CODE=1)
    return case.start(disc, run=run, installer=installer, metered=True).finish()


@pytest.mark.parametrize("code, handover", [
    pytest.param(0, False, id="exit-codes-0"),
    pytest.param(3010, False, id="exit-codes-3010-restart-needed"),
    pytest.param(1641, False, id="exit-codes-1641-restart-started"),
    pytest.param(1603, False, id="exit-codes-1603-failed"),
    pytest.param(3010, True, id="exit-codes-3010-after-handover"),
])
def test_exit_code(case, code, handover):
    """Deployment tools read the launcher's status; it carries the
    installer's."""
    launch = metered_run(case, {"WINDOW_MS": 500, "EXIT_CODE": code}, handover)
    child = launch.handover_child() if handover else None
    launch.expect_status(code)
    launch.expect_exit_after_close(child)


@pytest.mark.parametrize("handover, want", [
    pytest.param(False, 0, id="lingering-installer-no-handover"),
    pytest.param(True, 1, id="lingering-installer-after-handover"),
])
def test_lingering_installer(case, handover, want):
    """The window's process may stay after its window; the launcher waits 10 s
    for it, then takes the started process's code if that one has ended, and
    otherwise 0."""
    launch = metered_run(case, {"WINDOW_MS": 500, "LINGER_MS": LINGER_MS, "EXIT_CODE": 1603}, handover)
    launch.expect_status(want)
    closed = launch.log.first("window-closed")
    if closed is None:
        launch.fail("expected a window to close")
    waited = launch.end_ms - closed.ms
    latest = case.pace.ms(OWNER_WAIT_LATENCY_MS, OWNER_WAIT_MS)
    if not OWNER_WAIT_EARLIEST_MS <= waited <= latest:
        when = f"{waited} ms after" if waited >= 0 else f"{-waited} ms before"
        launch.fail(f"the launcher ended {when} the window closed, expected about 10 s after "
                    f"({OWNER_WAIT_EARLIEST_MS:,} to {latest:,} ms)")


def test_one_setup(case):
    """AutoPlay's -autorun and a double-click on the same disc: one installer,
    and the other launcher ends before its window closes with 1618; a
    launcher started afterwards runs as usual."""
    disc = case.lay_disc("English")
    # Open until well after the second launcher, a Wine start later, has
    # ended.
    installer = {"WINDOW_MS": scaled(2000)}
    first = case.start(disc, run="first", installer=installer, metered=True)
    second = case.start(disc, run="second", installer=installer, metered=True)
    first.wait()
    second.wait()
    # Which of the two wins is the race's; exactly one may.
    starts = first.log.count("start") + second.log.count("start")
    if starts != 1:
        case.fail(f"two launchers together started {starts} installers, expected one\n"
                  f"  {first.log.describe(first.start_ms)}\n  {second.log.describe(first.start_ms)}")
    winner, loser = (first, second) if first.log.count("start") else (second, first)
    loser.expect_status(1618, "the launcher that started nothing")
    winner.expect_status(0, "the launcher that started the installer")
    closed = winner.log.first("window-closed")
    if closed is None:
        winner.fail("expected the installer's window to close")
    if loser.end_ms >= closed.ms:
        loser.fail(f"the second launcher was still there {loser.end_ms - closed.ms} ms after the installer's "
                   "window closed, expected it gone before")

    afterwards = metered_run(case, installer, False, run="afterwards")
    afterwards.expect_starts(1)
    afterwards.expect_status(0, "a launcher started afterwards")
    afterwards.expect_exit_after_close()
