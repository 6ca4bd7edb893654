#!/usr/bin/env python3
"""Which build of the launcher this machine can run under Wine, that build's
tree, and a private X server and Wine prefix to run it in.

choose_build() is the one probe of this machine. It answers i686, the
shipped 32-bit setup.exe under 32-bit Wine, where this machine runs 32-bit
programs; x86_64, the 64-bit twin of the same sources under 64-bit Wine,
where it doesn't (a kernel without 32-bit emulation fails the 32-bit Wine
loader with "Exec format error"). E2E_BUILD (i686 or x86_64) forces either.
It also gives one line that says which build runs and why; runs_32bit() is
the probe itself, whatever was forced.

Session(state_dir, build) keeps its prefix (state_dir/prefix for i686,
prefix64 for x86_64; prefix-wow64 for i686 with E2E_WINEARCH=win64, a
64-bit prefix where the 32-bit programs run as WoW64 runs them) between runs, because the first boot of a prefix takes
tens of seconds and a reused one about one. Xvfb, wineserver, localedef and
wineboot write to state_dir/*.log, never to our own output. Every command
of the session, the boot included, is waited for while its processes or
the prefix's work (harness/waits.py), never against a clock; Session.pace,
measured once the session is up, scales the short waits of the cases. Session.env is
the environment every Wine call of the session runs with: DISPLAY,
WINEPREFIX, WINEARCH, WINEDEBUG and WINEDLLOVERRIDES; for x86_64 also
WINELOADER and WINESERVER, and state_dir/wine64-bin first in PATH, so that
`wine`, `wineboot`, `winepath` and `wineserver` are the 64-bit ones.
stop() is safe after a failed or partial start, twice, or with no start.

Locales: Wine maps unix file names through the unix locale, and takes the
thread locale and ANSI code page from LC_ALL. A run under ja_JP.UTF-8 without
that locale generated falls back to C: Japanese folder names then cannot be
opened and the thread locale is not Japanese. Missing locales are generated
with localedef, which needs root.

Run as a program, it runs one command inside a session (the benchmark does):

    wine_session.py run [--state DIR] -- COMMAND [ARGUMENTS...]

or tells whether this machine runs 32-bit programs (status 0) or not (1,
with the loader's complaint):

    wine_session.py runs-32bit

chooses the build, builds its tree, starts the session, runs COMMAND with the
session's environment plus E2E_BUILD, E2E_BUILD_REASON, E2E_TREE (the built
tree) and WINE_SESSION_DIR, stops the session on every way out, and exits
with COMMAND's status.
"""

import argparse
import contextlib
import os
import select
import signal
import subprocess
import sys
import time
from dataclasses import dataclass
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
# Run as a program too, where harness/ is not a package on the path.
sys.path.insert(0, str(ROOT / "tests"))
from harness.waits import Pace, Stalled, Work, run_watched, running, wait_while_working  # noqa: E402

# Debian's loaders and servers. Its `wine` wrapper takes the 32-bit loader
# whenever that is installed, even on a kernel that can't run it, and its
# wineboot and winepath go through that wrapper: the 64-bit path calls the
# 64-bit loader by name instead.
LOADER32 = "/usr/lib/wine/wine"
LOADER64 = "/usr/lib/wine/wine64"
SERVER32 = "/usr/lib/wine/wineserver32"
SERVER64 = "/usr/lib/wine/wineserver64"

BUILDS = ("i686", "x86_64")
# Timed to find the machine's pace: a Wine program's start and end, asked
# to delete a key that isn't there.
PACE_PROBE = ["wine", "reg", "delete", "HKCU\\Software\\Wine\\No Such Key", "/f"]
PACE_PROBES = 3


class SessionError(Exception):
    """A session that cannot be had, with a one-line reason."""


def now_ms():
    """The host's wall clock in ms, which Wine shares: the fixtures' logs use it."""
    return time.time_ns() // 1_000_000


def wait_until(predicate, within_ms, interval_s=0.05):
    """Polls predicate until it gives something true, for at most within_ms.
    Returns that, or None once the deadline has passed."""
    deadline = time.monotonic() + within_ms / 1000
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            return None
        time.sleep(interval_s)


def call(args, env, timeout, out, err=subprocess.STDOUT, cwd=None):
    """Runs a command with no input, its output to open files. Returns its
    status; one that outruns `timeout` seconds is killed and counts as 124,
    as with timeout(1)."""
    try:
        return subprocess.run(args, env=env, cwd=cwd, stdin=subprocess.DEVNULL, stdout=out,
                              stderr=err, timeout=timeout).returncode
    except subprocess.TimeoutExpired:
        return 124


@dataclass(frozen=True)
class Build:
    name: str  # i686 or x86_64
    reason: str  # one line: which build runs and why
    tree: Path  # its built CMake tree


def runs_32bit():
    """(True, None) where this machine runs 32-bit programs; (False, what the
    32-bit Wine loader said) where it doesn't."""
    try:
        probe = subprocess.run([LOADER32, "--version"], stdin=subprocess.DEVNULL,
                               capture_output=True, text=True, timeout=60)
        said = (probe.stderr or probe.stdout).strip().splitlines()
        failure = None if probe.returncode == 0 else (said[-1] if said else f"status {probe.returncode}")
    except OSError as error:
        failure = error.strerror
    return failure is None, failure


def choose_build(environ=os.environ):
    """(name, reason) of the build this machine runs under Wine."""
    forced = environ.get("E2E_BUILD", "")
    if forced and forced not in BUILDS:
        raise SessionError(f"E2E_BUILD={forced}: say i686 or x86_64, or leave it unset")
    native, failure = runs_32bit()
    if native:
        why = "this machine runs 32-bit programs"
    else:
        why = f"this machine runs no 32-bit programs ({LOADER32} --version: {failure.rsplit(': ', 1)[-1]})"
    if forced:
        name, why = forced, f"forced by E2E_BUILD={forced}; {why}"
    else:
        name = "i686" if native else "x86_64"
    if name == "i686":
        return name, f"32-bit build (the shipped setup.exe) under 32-bit Wine; {why}"
    return name, f"64-bit build (the test twin, never shipped) under 64-bit Wine; {why}"


def build_tree(name):
    """Builds the Windows tree of build `name` and returns its folder:
    i686    build/windows, whose setup.exe is the shipped out/setup.exe
    x86_64  build/windows-x86_64, the 64-bit twin of the same sources with
            its own fixtures; it never leaves build/ and is never shipped"""
    log_path = ROOT / "build" / "logs" / f"tree-{name}.log"
    log_path.parent.mkdir(parents=True, exist_ok=True)
    if name == "i686":
        tree = ROOT / "build" / "windows"
        steps = [[str(ROOT / "scripts" / "build.sh")]]
    else:
        tree = ROOT / "build" / "windows-x86_64"
        steps = [["cmake", "-S", str(ROOT), "-B", str(tree),
                  f"-DCMAKE_TOOLCHAIN_FILE={ROOT / 'cmake' / 'mingw-x86_64.cmake'}",
                  "-DCMAKE_BUILD_TYPE=MinSizeRel"]]
    steps.append(["cmake", "--build", str(tree), "-j", str(os.cpu_count() or 1)])
    with open(log_path, "wb") as log:
        for step in steps:
            if subprocess.run(step, stdin=subprocess.DEVNULL, stdout=log, stderr=log).returncode:
                raise SessionError(f"building {tree} failed: {' '.join(step)} (see {log_path})")
    return tree


def _have_locale(name):
    # locale -a spells the codeset as "utf8"; compare loosely.
    want = name.lower().replace("utf-8", "utf8")
    listed = subprocess.run(["locale", "-a"], capture_output=True, text=True).stdout
    return want in (line.strip().lower() for line in listed.splitlines())


@contextlib.contextmanager
def interrupted_by_termination():
    """SIGTERM and SIGHUP end the run the way Ctrl-C does, so that whatever
    cleans up after an interrupt runs for them too."""
    def interrupt(signum, frame):
        raise KeyboardInterrupt(signal.Signals(signum).name)
    previous = {sig: signal.signal(sig, interrupt) for sig in (signal.SIGTERM, signal.SIGHUP)}
    try:
        yield
    finally:
        for sig, handler in previous.items():
            signal.signal(sig, handler)


class Session:
    def __init__(self, state_dir, build):
        if build not in BUILDS:
            raise SessionError(f"no build {build!r}: say i686 or x86_64")
        self.build = build
        self.dir = Path(state_dir)
        self.env = dict(os.environ)
        self.boot_ms = None
        self.pace = None
        # How long each `wine` command took, in ms: a case judges its pace by
        # its own too.
        self.wine_ms = []
        self._xvfb = None
        self._server = None
        self._children = []

    def __enter__(self):
        try:
            self.start()
        except BaseException:
            self.stop()
            raise
        return self

    def __exit__(self, *exc):
        self.stop()

    def _log(self, name):
        return open(self.dir / name, "ab")

    def run(self, args, log=None):
        """A command in the session, its output appended to `log` (a file of
        the session's folder) or dropped; returns its status. It may take as
        long as it, or anything in the prefix, keeps working; one that stalls
        is killed and fails the session (SessionError)."""
        return self.run_to(args, self._log(log) if log else open(os.devnull, "wb"),
                           self.dir / log if log else None)

    def run_to(self, args, out, log, env=None, err=subprocess.STDOUT):
        """run()'s command with its output to the open file `out`, which it
        closes, and its own environment (or the session's)."""
        what = " ".join(str(arg) for arg in args[:3])
        started = time.monotonic()
        with out:
            try:
                status = run_watched(args, env or self.env, out, what, log or "its output",
                                     prefix=self.env.get("WINEPREFIX"), err=err)
            except Stalled as stalled:
                raise SessionError(str(stalled)) from None
        if args[0] == "wine":
            self.wine_ms.append((time.monotonic() - started) * 1000)
        return status

    def timed(self, args):
        """How long a command of the session took, in ms."""
        started = time.monotonic()
        self.run(args)
        return (time.monotonic() - started) * 1000

    def start(self):
        self.dir.mkdir(parents=True, exist_ok=True)
        self.dir = self.dir.resolve()
        self._make_locales()
        self._start_x()
        self._start_wine()

    def _make_locales(self):
        for name in ("en_US.UTF-8", "ja_JP.UTF-8"):
            if _have_locale(name):
                continue
            # Its status counts warnings too; only a locale still missing matters.
            self.run(["localedef", "-c", "-i", name.split(".")[0], "-f", "UTF-8", name], "localedef.log")
            if not _have_locale(name):
                raise SessionError(f"cannot generate locale {name} (see {self.dir / 'localedef.log'})")

    def _start_x(self):
        # -displayfd lets the server pick a free display itself and tells us
        # which once it accepts connections, so two sessions never race for
        # the same one.
        reader, writer = os.pipe()
        try:
            with self._log("xvfb.log") as log:
                self._xvfb = subprocess.Popen(
                    ["Xvfb", "-displayfd", str(writer), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                    stdin=subprocess.DEVNULL, stdout=log, stderr=log, pass_fds=(writer,))
            os.close(writer)
            writer = None
            said = b""

            def chosen():
                nonlocal said
                while not said.endswith(b"\n") and select.select([reader], [], [], 0)[0]:
                    chunk = os.read(reader, 64)
                    if not chunk:
                        raise SessionError(f"Xvfb exited at start (see {self.dir / 'xvfb.log'})")
                    said += chunk
                return said.endswith(b"\n")

            # Seconds, here; minutes under software emulation, where the
            # machine's first server start reads its fonts slowly: as long as
            # the server works.
            try:
                wait_while_working(chosen, Work(pids=[self._xvfb.pid], files=[self.dir / "xvfb.log"]),
                                   "Xvfb choosing a display", self.dir / "xvfb.log",
                                   pause=lambda seconds: select.select([reader], [], [], seconds))
            except Stalled as stalled:
                raise SessionError(str(stalled)) from None
        finally:
            os.close(reader)
            if writer is not None:
                os.close(writer)
        self.env["DISPLAY"] = ":" + said.decode().strip()
        answers = lambda: self.run(["xdotool", "getdisplaygeometry"], "xvfb.log") == 0
        try:
            wait_while_working(answers, Work(pids=[self._xvfb.pid], files=[self.dir / "xvfb.log"]),
                               f"X display {self.env['DISPLAY']} answering", self.dir / "xvfb.log")
        except Stalled as stalled:
            raise SessionError(str(stalled)) from None

    def _use_wine64(self):
        """The 64-bit loader and server under the names every script calls,
        with Debian's wrapper and its tools bypassed. Scripts, not links: the
        loader goes by the name it was started under, and as "wine" it
        cannot start."""
        shims = self.dir / "wine64-bin"
        shims.mkdir(exist_ok=True)
        for name in ("wine", "wine-stable", "wineboot", "winepath"):
            program = f' {name}.exe' if name in ("wineboot", "winepath") else ""
            shim = shims / name
            shim.write_text(f'#!/bin/sh\nexec "{LOADER64}"{program} "$@"\n')
            shim.chmod(0o755)
        server = shims / "wineserver"
        if server.is_symlink() or server.exists():
            server.unlink()
        server.symlink_to(SERVER64)
        path = self.env.get("PATH", "")
        if str(shims) not in path.split(":"):
            self.env["PATH"] = f"{shims}:{path}"
        self.env["WINELOADER"] = LOADER64
        self.env["WINESERVER"] = SERVER64

    def _start_server(self):
        # Started here, detached from our output, so that no later wine call
        # spawns a server that inherits a pipe of ours. Persistent, so cases
        # don't pay for a new server each; stop() ends it. The Debian wrapper
        # forces -p0, hence the binary itself when it is there.
        if self.env.get("WINESERVER"):
            self._server = self.env["WINESERVER"]
        elif os.access(SERVER32, os.X_OK):
            self._server = SERVER32
        else:
            self._server = "wineserver"
        self.run([self._server, "-p"], "wineserver.log")

    def _kill_server(self):
        self.run([self._server, "-k"], "wineserver.log")
        self.run([self._server, "-w"], "wineserver.log")
        self._server = None

    def _unmanaged(self):
        in_key = False
        try:
            lines = (self.prefix / "user.reg").read_text(errors="replace").splitlines()
        except OSError:
            return False
        for line in lines:
            if line.startswith("["):
                in_key = line.startswith("[Software\\\\Wine\\\\X11 Driver]")
            elif in_key and line == '"Managed"="N"':
                return True
        return False

    def _start_wine(self):
        if self.build == "x86_64":
            self._use_wine64()
            self.prefix, arch = self.dir / "prefix64", "win64"
        elif self.env.get("E2E_WINEARCH") == "win64":
            # Debian's wrapper runs the 32-bit programs, the 64-bit server the
            # prefix.
            self.env["WINESERVER"] = SERVER64
            self.prefix, arch = self.dir / "prefix-wow64", "win64"
        else:
            self.prefix, arch = self.dir / "prefix", "win32"
        self.env.update(WINEPREFIX=str(self.prefix), WINEARCH=arch, WINEDEBUG="-all",
                        # No Mono or Gecko install prompt, and no menu entries
                        # written to $HOME.
                        WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d")
        system_reg = self.prefix / "system.reg"
        if system_reg.exists() and f"#arch={arch}" not in system_reg.read_text(errors="replace").splitlines():
            raise SessionError(f"{self.prefix} is not a {arch} prefix; remove it")
        # Made before the server starts, which refuses a missing prefix folder.
        self.prefix.mkdir(parents=True, exist_ok=True)
        self._start_server()

        started = now_ms()
        boot_log = self.dir / "wineboot.log"
        if not system_reg.exists():
            # Wine's loader boots a new prefix before it runs any program,
            # and waits for that boot 5 minutes at most (2 for an update):
            # where the boot takes longer, wineboot -i runs beside it, and
            # may fail. The boot is waited for while it works, and -i is
            # asked once more of the prefix it made.
            for attempt in (1, 2):
                status = self.run(["wineboot", "-i"], "wineboot.log")
                self._wait_for_boot(boot_log)
                if status == 0:
                    break
                if attempt == 2:
                    raise SessionError(f"wineboot failed (see {boot_log})")
                with self._log("wineboot.log") as log:
                    log.write(f"--- wineboot -i ended with {status}; once more\n".encode())
            # The loader boots a new prefix itself before running wineboot -i,
            # which then starts a second services.exe. With two of them the
            # RpcSs service never starts, and the first window of the session
            # waits 3.5 s for it. A fresh server starts with one.
            self._kill_server()
            self._start_server()
        # Without a window manager, which Xvfb doesn't have, Wine waits 2 s in
        # DestroyWindow for a managed window to be withdrawn. Unmanaged
        # windows go at once, as they do on Windows.
        if not self._unmanaged():
            if self.run(["wine", "reg", "add", "HKCU\\Software\\Wine\\X11 Driver", "/v", "Managed",
                         "/d", "N", "/f"], "wineboot.log"):
                raise SessionError(f"cannot set the X11 driver unmanaged (see {boot_log})")
        # rundll32 makes a window before it looks at its arguments, so it
        # brings up the desktop process and RpcSs now (about a second) rather
        # than inside whichever case comes first and times its launcher.
        self.run(["wine", "rundll32.exe"], "wineboot.log")
        self.boot_ms = now_ms() - started
        (self.dir / "wineboot.ms").write_text(f"{self.boot_ms}\n")
        probes = sorted(self.timed(PACE_PROBE) for _ in range(PACE_PROBES))
        self.pace = Pace.measured(probes[len(probes) // 2])
        (self.dir / "pace.txt").write_text(f"{self.pace}\n")

    def _wait_for_boot(self, log):
        """Until no wineboot of the prefix runs, while the prefix works."""
        try:
            wait_while_working(lambda: not running(self.prefix, "wineboot"), Work(prefix=self.prefix),
                               "the prefix's boot", log)
        except Stalled as stalled:
            raise SessionError(str(stalled)) from None

    def on_stop(self, process):
        """A process of the session, which the server's end ends, reaped
        once it has (or killed if it outlives it)."""
        self._children.append(process)

    def stop(self):
        try:
            if self._server and self.env.get("WINEPREFIX"):
                self._kill_server()
        finally:
            for child in self._children:
                try:
                    child.wait(5)
                except subprocess.TimeoutExpired:
                    child.kill()
                    child.wait()
            self._children = []
            self._stop_x()

    def _stop_x(self):
        xvfb, self._xvfb = self._xvfb, None
        if xvfb and xvfb.poll() is None:
            xvfb.terminate()
            try:
                xvfb.wait(5)
            except subprocess.TimeoutExpired:
                xvfb.kill()
                xvfb.wait()


def _run_command(argv):
    parser = argparse.ArgumentParser(prog="wine_session.py run",
                                     description="Runs COMMAND inside a Wine session.")
    parser.add_argument("--state", default=str(ROOT / "build" / "wine-session"),
                        help="folder that keeps the prefix and the logs")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args(argv)
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not command:
        parser.error("no COMMAND")
    try:
        with interrupted_by_termination():
            name, reason = choose_build()
            tree = build_tree(name)
            with Session(args.state, name) as session:
                env = dict(session.env, E2E_BUILD=name, E2E_BUILD_REASON=reason,
                           E2E_TREE=str(tree), WINE_SESSION_DIR=str(session.dir))
                child = subprocess.Popen(command, env=env)
                try:
                    return child.wait()
                except KeyboardInterrupt:
                    child.terminate()
                    child.wait()
                    return 130
    except SessionError as error:
        print(f"wine_session: {error}", file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        return 130


if __name__ == "__main__":
    if sys.argv[1:] == ["runs-32bit"]:
        native, failure = runs_32bit()
        print("yes" if native else f"no ({LOADER32} --version: {failure})")
        sys.exit(0 if native else 1)
    if sys.argv[1:2] != ["run"]:
        print("usage: wine_session.py run [--state DIR] -- COMMAND [ARGUMENTS...]\n"
              "       wine_session.py runs-32bit", file=sys.stderr)
        sys.exit(2)
    sys.exit(_run_command(sys.argv[2:]))
