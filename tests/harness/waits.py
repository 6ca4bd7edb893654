"""How long the harness waits, on a machine of any speed.

A long wait (a prefix's boot, the X server's start, any Wine command of the
session) is bound by progress, not by a clock: it goes on while the
processes it waits on keep working, and fails once they have done nothing
for STALL_S, or have kept busy past CEILING_S (a loop that never ends). A
machine that is slow because every core is busy, or because it is emulated,
only makes such a wait longer; a hang still fails, saying what was waited
for and where its log is.

A short wait, or a bound a case asserts, is scaled by the machine's pace:
how much slower than an idle 2-core machine this one starts a Wine program,
measured once when the session starts (Pace). E2E_PACE=N forces the factor.

Whoever watches from outside (the host of the test machine under emulation)
may ask for a line in E2E_PROGRESS_FILE each time a long wait sees work.
"""

import os
import signal
import subprocess
import time
from pathlib import Path

# How long a long wait may see no work at all before it is taken for a hang:
# longer than any pause of a real boot (a server's save, a slow file read),
# short enough that a hang fails within minutes.
STALL_S = 120
# How long a long wait may go on even while it sees work: far beyond a boot
# of the slowest machine we know (the test machine under emulation with
# every host core busy: about 6 minutes).
CEILING_S = 1800
# Work is CPU time of at least this share of one core since the last work
# seen, or a watched file that grew: a process that only polls now and then
# uses far less.
WORK_SHARE = 0.05
POLL_S = 0.5
# At most one line this often in E2E_PROGRESS_FILE.
BEAT_S = 10

_TICKS = os.sysconf("SC_CLK_TCK")


class Stalled(Exception):
    """A long wait that saw no work, or too much, with a one-line reason."""


def _stat(pid):
    """(session, start, CPU seconds) of a process, its ended children's
    included, or None once it is gone."""
    try:
        with open(f"/proc/{pid}/stat", "rb") as stat:
            data = stat.read()
    except OSError:
        return None
    # Fields after the command, which may hold blanks and parentheses.
    fields = data[data.rindex(b")") + 2:].split()
    return int(fields[3]), int(fields[19]), sum(int(ticks) for ticks in fields[11:15]) / _TICKS


def _size(path):
    try:
        return os.stat(path).st_size
    except OSError:
        return -1


class Work:
    """The work done so far by the watched processes: those named, those in
    the named sessions, and those of a Wine prefix (WINEPREFIX in their
    environment: the server and every program of the session); and the
    sizes of the watched files."""

    def __init__(self, pids=(), sessions=(), prefix=None, files=()):
        self._pids, self._sessions = set(pids), set(sessions)
        self._marker = f"WINEPREFIX={prefix}".encode() if prefix else None
        self._files = [Path(name) for name in files]
        self._seen = {}  # (pid, start): CPU seconds last seen
        self._of_prefix = {}  # (pid, start): whether it runs in the prefix
        self.cpu_s = 0.0

    def _watched(self, pid, session, key):
        if pid in self._pids or session in self._sessions:
            return True
        if self._marker is None:
            return False
        if key not in self._of_prefix:
            try:
                environment = Path(f"/proc/{pid}/environ").read_bytes().split(b"\0")
            except OSError:
                environment = []
            self._of_prefix[key] = self._marker in environment
        return self._of_prefix[key]

    def sample(self):
        """(CPU seconds the watched processes used since this Work began,
        the watched files' sizes). A process that ended keeps what it used."""
        for entry in os.scandir("/proc"):
            if not entry.name.isdigit():
                continue
            pid = int(entry.name)
            stat = _stat(pid)
            if stat is None:
                continue
            session, start, cpu = stat
            key = (pid, start)
            if self._watched(pid, session, key):
                self.cpu_s += cpu - self._seen.get(key, 0.0)
                self._seen[key] = cpu
        return self.cpu_s, tuple(_size(name) for name in self._files)


def running(prefix, program):
    """Whether a process of the Wine prefix runs `program` (a part of its
    command line, such as wineboot)."""
    marker, name = f"WINEPREFIX={prefix}".encode(), program.encode().lower()
    for entry in os.scandir("/proc"):
        if not entry.name.isdigit():
            continue
        try:
            if name in Path(entry.path, "cmdline").read_bytes().lower() and \
                    marker in Path(entry.path, "environ").read_bytes().split(b"\0"):
                return True
        except OSError:
            continue
    return False


def beat(what):
    """A line in E2E_PROGRESS_FILE, where one is asked for: a wait that is
    bounded goes on."""
    path = os.environ.get("E2E_PROGRESS_FILE")
    if not path:
        return
    try:
        with open(path, "a") as beats:
            beats.write(f"{time.strftime('%H:%M:%S')} {what}\n")
    except OSError:
        pass


def wait_while_working(done, work, what, log, stall_s=STALL_S, ceiling_s=CEILING_S, poll_s=POLL_S,
                       pause=time.sleep):
    """Polls done() until it gives something true, and returns that, for as
    long as `work` shows work; raises Stalled, naming `what` and `log`, once
    stall_s have passed without any, or ceiling_s in all. pause(seconds)
    waits between polls, and may return early when the awaited thing came."""
    started = last = beaten = time.monotonic()
    then = None
    value = done()
    while not value:
        now = time.monotonic()
        cpu, files = work.sample()
        if then is None or files != then[1] or cpu - then[0] >= WORK_SHARE * stall_s:
            if then is not None and now - beaten >= BEAT_S:
                beaten = now
                beat(f"{what}: {cpu:.1f} s of CPU so far")
            last, then = now, (cpu, files)
        elif now - last >= stall_s:
            raise Stalled(f"{what} made no progress for {stall_s:g} s (its processes used {cpu - then[0]:.1f} s "
                          f"of CPU and its log stood still; {cpu:.1f} s of CPU in {now - started:.0f} s in all; "
                          f"see {log})")
        if now - started >= ceiling_s:
            raise Stalled(f"{what} still ran after {ceiling_s:g} s, busy all along ({cpu:.1f} s of CPU): "
                          f"taken for a loop that never ends (see {log})")
        pause(poll_s)
        value = done()
    return value


def _kill_session(process):
    """The command and every process of its session, whatever group a
    child moved to."""
    for entry in os.scandir("/proc"):
        if entry.name.isdigit():
            stat = _stat(int(entry.name))
            if stat is not None and stat[0] == process.pid:
                try:
                    os.kill(int(entry.name), signal.SIGKILL)
                except OSError:
                    pass
    process.wait()


def run_watched(args, env, out, what, log, prefix=None, pids=(), err=subprocess.STDOUT, cwd=None,
                stall_s=STALL_S, ceiling_s=CEILING_S):
    """Runs a command with no input, its output to open files, and waits for
    it while it, its children, the processes `pids` and those of the Wine
    prefix `prefix` work, or the file `log` grows. Returns its status;
    raises Stalled (the command and its session killed) as wait_while_working
    does."""
    process = subprocess.Popen(args, env=env, cwd=cwd, stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                               start_new_session=True)
    work = Work(pids=pids, sessions=[process.pid], prefix=prefix, files=[log] if log else [])

    def pause(seconds):
        try:
            process.wait(seconds)
        except subprocess.TimeoutExpired:
            pass

    try:
        wait_while_working(lambda: process.poll() is not None, work, what, log, stall_s, ceiling_s, pause=pause)
    except BaseException:
        _kill_session(process)
        raise
    return process.returncode


# A Wine program's start and end on an idle 2-core machine (150-200 ms: `wine
# reg delete` of a key that isn't there, in a session already up).
IDLE_WINE_START_MS = 200


class Pace:
    """How much slower than an idle 2-core machine this one runs Wine: 1 on
    such a machine or a faster one, about 1.3 with both its cores busy with
    other work, 10 and more under emulation. Scales what a case waits for
    and the latency a bound allows, never a time that the launcher itself
    keeps (its 200 ms poll, the 10 s it waits for a window's process):
    those bounds are the launcher's time plus the host's latency, scaled."""

    def __init__(self, factor, how):
        self.factor = max(1.0, float(factor))
        self.how = how

    @classmethod
    def measured(cls, start_ms, environ=os.environ):
        """The pace of a machine whose Wine programs take `start_ms` (their
        median) to start and end; E2E_PACE=N forces N."""
        forced = environ.get("E2E_PACE")
        if forced:
            return cls(float(forced), f"forced by E2E_PACE={forced}")
        return cls(start_ms / IDLE_WINE_START_MS,
                   f"a Wine program starts and ends in {start_ms:.0f} ms, {IDLE_WINE_START_MS} on an idle machine")

    def at_least(self, start_ms):
        """This pace, or that of one Wine start of `start_ms` if slower (the
        machine got busier since the session started); a forced one stays."""
        if os.environ.get("E2E_PACE") or start_ms <= self.factor * IDLE_WINE_START_MS:
            return self
        return Pace.measured(start_ms)

    def ms(self, latency_ms, after_ms=0, under_ms=None):
        """after_ms, a time the launcher keeps, plus latency_ms scaled; kept
        under under_ms, where a larger bound could no longer tell the
        behaviour from a fault (a wait that ran out a longer timer)."""
        value = after_ms + latency_ms * self.factor
        return int(value if under_ms is None else min(value, under_ms))

    def s(self, idle_s):
        return idle_s * self.factor

    def __str__(self):
        return f"pace {self.factor:.1f} ({self.how})"


def scaled(idle_ms, after_ms=0):
    """A fixture setting in ms that takes the case's pace: idle_ms on an idle
    machine, longer on a slower one (Case.start resolves it)."""
    return lambda pace: pace.ms(idle_ms, after_ms)
