"""The harness's waits (harness/waits.py), without Wine: a command that keeps
working is waited for past the stall limit, however long it takes; one that
stops working, or never starts, fails once it has stood still for the stall
limit, saying what was waited for and where its log is, and is killed; one
that works for ever fails at the ceiling. And the pace: what it scales and
what it never does."""

import os
import subprocess
import time

import pytest

from harness.waits import IDLE_WINE_START_MS, Pace, Stalled, run_watched

STALL_S = 1.5
def busy(seconds):
    """A loop that keeps one core busy for `seconds`, in a process of its own."""
    return f'timeout {seconds} sh -c "while :; do :; done"; true'



@pytest.mark.parametrize("script, ceiling_s, outcome, at_least_s", [
    pytest.param(busy(4), 60, None, 3, id="works-past-the-stall-limit"),
    pytest.param(f"sh -c '{busy(4)}'; exit 3", 60, None, 3, id="a-child-does-the-work"),
    pytest.param("for i in 1 2 3 4; do echo $i >>\"$LOG\"; sleep 1; done", 60, None, 3,
                 id="log-grows-while-idle"),
    pytest.param("exec sleep 600", 60, "made no progress for 1.5 s", 0, id="never-works"),
    pytest.param(f"{busy(2)}; exec sleep 600", 60, "made no progress for 1.5 s", 1, id="works-then-hangs"),
    pytest.param(busy(600), 4, "still ran after 4 s", 3, id="works-for-ever"),
])
def test_run_watched(tmp_path, script, ceiling_s, outcome, at_least_s):
    log, pid_file = tmp_path / "job.log", tmp_path / "job.pid"
    log.touch()
    env = dict(os.environ, LOG=str(log))
    started = time.monotonic()
    with open(tmp_path / "out", "wb") as out:
        try:
            status = run_watched(["sh", "-c", f"echo $$ >{pid_file}; {script}"], env, out, "the job", log,
                                 stall_s=STALL_S, ceiling_s=ceiling_s)
            failure = None
        except Stalled as stalled:
            failure = str(stalled)
    took = time.monotonic() - started
    if outcome is None:
        assert failure is None, f"a job that kept working failed after {took:.1f} s: {failure}"
        assert status in (0, 3)
    else:
        assert failure is not None, f"a job that {outcome!r} passed after {took:.1f} s"
        assert outcome in failure and "the job" in failure and str(log) in failure, failure
        # It is gone, with its children: a hang leaves nothing running.
        pid = int(pid_file.read_text())
        assert not os.path.exists(f"/proc/{pid}"), f"the stalled job {pid} still runs"
        # Within the limit and a few polls, on a busy machine too.
        limit = ceiling_s if "still ran" in outcome else at_least_s + STALL_S
        assert took < limit + 5, f"failed only after {took:.1f} s"
    assert took >= at_least_s, f"ended after {took:.1f} s"


def test_prefix_work_counts(tmp_path):
    """The command only waits while another process of the same Wine prefix
    (the server, say) does the work: it is waited for."""
    prefix, done = tmp_path / "prefix", tmp_path / "done"
    worker = subprocess.Popen(["sh", "-c", f"{busy(4)}; touch {done}"], env=dict(os.environ, WINEPREFIX=str(prefix)),
                              start_new_session=True)
    try:
        with open(tmp_path / "out", "wb") as out:
            status = run_watched(["sh", "-c", f"while [ ! -e {done} ]; do sleep 0.2; done"],
                                 os.environ, out, "the job", None, prefix=prefix, stall_s=STALL_S)
    finally:
        worker.kill()
        worker.wait()
    assert status == 0


@pytest.mark.parametrize("start_ms, forced, factor", [
    pytest.param(150, None, 1.0, id="idle-fast-machine"),
    pytest.param(IDLE_WINE_START_MS, None, 1.0, id="idle-machine"),
    pytest.param(5 * IDLE_WINE_START_MS, None, 5.0, id="slow-machine"),
    pytest.param(5 * IDLE_WINE_START_MS, "1", 1.0, id="forced-idle"),
    pytest.param(150, "20", 20.0, id="forced-slow"),
])
def test_pace_measured(start_ms, forced, factor):
    pace = Pace.measured(start_ms, {"E2E_PACE": forced} if forced else {})
    assert pace.factor == factor


@pytest.mark.parametrize("factor, latency_ms, after_ms, under_ms, want", [
    # The launcher's own time stays, the latency on top scales.
    pytest.param(1, 500, 200, None, 700, id="idle"),
    pytest.param(4, 500, 200, None, 2200, id="slow"),
    pytest.param(4, 2000, 10000, None, 18000, id="the-10-s-wait-stays"),
    # A bound that must stay under the launcher's 45 s grace does.
    pytest.param(100, 800, 1200, 30000, 30000, id="capped-under-grace"),
])
def test_pace_scales_latency_only(factor, latency_ms, after_ms, under_ms, want):
    assert Pace(factor, "test").ms(latency_ms, after_ms, under_ms) == want


def test_case_pace_only_slower(monkeypatch):
    """A case whose first Wine command was slower than the session's pace
    takes the slower pace; a faster one keeps the session's."""
    monkeypatch.delenv("E2E_PACE", raising=False)
    session = Pace(2, "test")
    assert session.at_least(IDLE_WINE_START_MS).factor == 2
    assert session.at_least(6 * IDLE_WINE_START_MS).factor == 6
