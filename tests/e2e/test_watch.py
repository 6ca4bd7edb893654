"""The watch: the launcher waits for the title window however it comes, and
leaves soon after it goes; windows titled nearly like ours don't end the
wait; and the launcher shows no window of its own."""

import pytest

from harness.waits import scaled
from harness.wine_case import TITLE


@pytest.mark.parametrize("installer, visible", [
    pytest.param({"WINDOW_MS": 3000}, "1", id="stays-while-window-open"),
    pytest.param({"WINDOW_MS": 2000, "HIDDEN": 1}, "0", id="hidden-window"),
    pytest.param({"DELAY_MS": 1500, "WINDOW_MS": 1000}, "1", id="late-window"),
])
def test_wait(case, installer, visible):
    disc = case.lay_disc("English")
    launch = case.start(disc, installer=installer)
    shown = launch.wait_for("window-shown")
    if shown["visible"] != visible:
        launch.fail(f"window visible={shown['visible']}, expected {visible}")
    launch.finish()
    launch.expect_exit_after_close()


@pytest.mark.parametrize("installer", [
    pytest.param({"WINDOW_MS": 2000}, id="handover"),
    # The first process is long gone before any window exists: the launcher
    # has to keep looking rather than stop with the process it started.
    pytest.param({"DELAY_MS": 1500, "WINDOW_MS": 1000}, id="handover-late-window"),
])
def test_handover(case, installer):
    """The window comes from a second process, which the first started."""
    disc = case.lay_disc("English")
    launch = case.start(disc, installer=dict(installer, HANDOVER=1)).finish()
    child = launch.handover_child()
    first = launch.log.first("handover").pid
    if launch.field("start", "ppid", child) != str(first):
        launch.fail(f"the window process {child} was not started by the first installer {first}")
    first_exit, closed = launch.log.first("exit", first), launch.log.first("window-closed", child)
    if first_exit is None or closed is None:
        launch.fail("incomplete handover log: expected the first installer's exit and the second's window-closed")
    # Else the case can't tell waiting for the window from waiting for the
    # process.
    if first_exit.ms >= closed.ms:
        launch.fail("the first installer outlived the window; the case proves nothing")
    launch.expect_exit_after_close(child)


@pytest.mark.parametrize("title", [
    pytest.param("sorvel 3.0 setup", id="near-miss-title-lower-case"),
    pytest.param("Sorvel 3.0 Setup ", id="near-miss-title-trailing-blank"),
    pytest.param("Sorvel 3.0 Setup - Welcome", id="near-miss-title-longer"),
    pytest.param("Sorvel 3.0", id="near-miss-title-shorter"),
])
def test_near_miss_title(case, title):
    """Titles that only resemble ours must not end the wait. The installer
    stays 1.5 s after closing such a window: a right launcher waits on until
    the installer has ended, and leaves then; a wrong one leaves right after
    the window, while the installer still runs."""
    disc = case.lay_disc("English")
    launch = case.start(disc, installer={"WINDOW_MS": 500, "TITLE": title, "LINGER_MS": 1500}).finish()
    closed, ended = launch.log.first("window-closed"), launch.log.first("exit")
    if closed is None or ended is None:
        launch.fail(f"the fake installer titled [{title}] logged no window-closed and exit")
    if launch.end_ms < ended.ms:
        launch.fail(f"launcher ended {ended.ms - launch.end_ms} ms before the installer, {launch.end_ms - closed.ms} "
                    f"ms after a window titled [{title}], not its own, closed; expected it to wait on")
    launch.expect_ended_within(ended.ms, "after the installer ended", launch.exit_bound_ms)


def test_no_own_window(case):
    """Wine's desktop process owns hidden top-level windows of its own, and
    every process that makes a window gets a hidden "Default IME" one, so
    only the launcher's process id tells its windows apart. Wine names that
    process nowhere but as the fake installer's parent."""
    disc = case.lay_disc("English")
    # Open while the probe, a Wine program of its own, lists the windows.
    launch = case.start(disc, installer={"WINDOW_MS": scaled(3000)})
    launch.wait_for("window-shown")
    windows = case.list_windows(launch)
    if not launch.running():
        launch.fail("launcher had already exited when the windows were listed")
    launch.finish()
    start = launch.log.first("start")
    launcher = int(start.get("ppid") or 0)
    if not launcher:
        launch.fail(f"cannot tell the launcher's process id (ppid {start.get('ppid')!r})")
    if not any(w.pid == start.pid and w.title == TITLE for w in windows):
        launch.fail(f"the probe did not see the fake installer's window (see {launch.run / 'windows.txt'})")
    own = [f"{w.title!r} ({w.class_name}, visible={int(w.visible)})" for w in windows if w.pid == launcher]
    if own:
        launch.fail(f"launcher (pid {launcher}) owns top-level windows: {', '.join(own)}; expected none")
