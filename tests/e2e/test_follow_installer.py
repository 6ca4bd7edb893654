"""The launcher follows its own installer: a window with the installer's
title that another program had open before the start is not the
installer's, and an installer that shows no window at all is followed
through its processes, a hand-over's second one included, to its end; the
launcher then ends within 2 s with the code of the process that ended last.
Statuses are read whole through launch_meter."""

import pytest

from harness.wine_case import EXIT_BOUND_MS, PROMPT_MS

# Within this long of the installer's last process ending (the poll and the
# snapshot that see it gone), or the scaled bound of a slow machine.
FOLLOW_BOUND_MS = max(2000, EXIT_BOUND_MS)
# The other program's window outlives a whole launcher run, on a slow
# machine too.
FOREIGN_WINDOW_MS = max(8000, 2 * PROMPT_MS)


def test_foreign_window(case):
    """A folder named "Sorvel 3.0 Setup" open in File Explorer: its window
    bears the title from before the start to after the launcher's end. The
    launcher ends with its own installer's window and code, and leaves the
    folder's window alone."""
    foreign = case.start_fake_installer("foreign", {"WINDOW_MS": FOREIGN_WINDOW_MS})
    foreign.wait_for("window-shown")
    disc = case.lay_disc("English")
    launch = case.start(disc, run="launcher", installer={"WINDOW_MS": 800, "EXIT_CODE": 3010},
                        metered=True).finish()
    launch.expect_starts(1)
    launch.expect_status(3010)
    launch.expect_exit_after_close()
    closed = foreign.log.first("window-closed")
    if closed is not None and closed.ms <= launch.end_ms:
        launch.fail("the other program's window closed before the launcher ended; the case proves nothing")
    foreign.wait()


@pytest.mark.parametrize("installer, want", [
    pytest.param({"NO_WINDOW": 1, "DELAY_MS": 2000, "EXIT_CODE": 1603}, 1603, id="windowless-installer"),
    # The first process ends at once with 0; the second works 3 s and fails.
    pytest.param({"HANDOVER": 1, "HANDOVER_EXIT_CODE": 0, "NO_WINDOW": 1, "DELAY_MS": 3000, "EXIT_CODE": 1603},
                 1603, id="windowless-handover"),
])
def test_windowless(case, installer, want):
    disc = case.lay_disc("English")
    launch = case.start(disc, installer=installer, metered=True).finish()
    launch.expect_status(want)
    last = max(launch.log.events("exit"), key=lambda record: record.ms, default=None)
    if last is None:
        launch.fail("the fake installer logged no exit")
    if launch.end_ms < last.ms:
        launch.fail(f"the launcher ended {last.ms - launch.end_ms} ms before the installer's last process")
    launch.expect_ended_within(last.ms, "after the installer's last process ended", FOLLOW_BOUND_MS)


def test_handover_late_window(case):
    """The first process ends at once with 1; its second shows the window
    3 s later, longer than the launcher waits after the last process it
    follows has ended: only following the second one keeps it waiting."""
    disc = case.lay_disc("English")
    installer = {"HANDOVER": 1, "HANDOVER_EXIT_CODE": 1, "DELAY_MS": 3000, "WINDOW_MS": 800, "EXIT_CODE": 3010}
    launch = case.start(disc, installer=installer, metered=True).finish()
    child = launch.handover_child()
    launch.expect_status(3010)
    launch.expect_exit_after_close(child)
