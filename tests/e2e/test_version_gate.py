"""The installed version: -autorun (a disc's AutoPlay start) over the same or
a newer one ends silently; over an older one or none it starts the
installer; started by hand over a newer one, the launcher asks whether to
overwrite it, Yes goes on and No ends the run."""

import pytest

# A box would hold the launcher for ever: it is stopped after this long, well
# before the case's own limit.
AUTORUN_LIMIT_S = 10


@pytest.mark.parametrize("version", [
    pytest.param("3.0.0.5", id="autorun-stops-same-version"),
    pytest.param("3.0.0.6", id="autorun-stops-newer-build"),
    pytest.param("4.0.0.0", id="autorun-stops-newer-major"),
])
def test_autorun_stops(case, version):
    """Nothing started and nothing shown: a question box would hold the
    launcher until the time limit."""
    disc = case.lay_disc("English")
    case.set_installed_version(version)
    launch = case.start(disc, argument="-autorun", limit_s=case.pace.s(AUTORUN_LIMIT_S)).finish()
    launch.expect_ended_within(launch.start_ms, f"after its start with -autorun over {version}")
    launch.expect_starts(0, f"-autorun over {version}")


@pytest.mark.parametrize("version", [
    pytest.param("3.0.0.4", id="autorun-goes-on-older"),
    pytest.param(None, id="autorun-goes-on-no-key"),
])
def test_autorun_goes_on(case, version):
    disc = case.lay_disc("English")
    case.set_installed_version(version)
    launch = case.start(disc, argument="-autorun", installer={"WINDOW_MS": 500}).finish()
    launch.expect_starts(1)
    launch.expect_exit_after_close()


@pytest.mark.parametrize("answer", [
    pytest.param("y", id="question-yes"),
    pytest.param("n", id="question-no"),
])
def test_question(case, answer):
    """The question's exact text and caption, answered at the keyboard."""
    disc = case.lay_disc("English")
    case.set_installed_version("3.0.1.0")
    launch = case.start(disc, installer={"WINDOW_MS": 500})
    pressed = case.answer_question(launch, answer)
    launch.finish()
    if answer == "y":
        launch.expect_starts(1)
        launch.expect_exit_after_close()
        return
    launch.expect_starts(0, "No was answered")
    launch.expect_ended_within(pressed, "after No")
