"""A case of the launcher under Wine: its scratch folder, the disc it lays out,
the launcher runs it starts, and what can be asked of them.

Run cases one after another: the windows they watch for are global to the
session. Every case starts from no product key at all (the installed version
lives in the prefix's registry, which outlasts a case) and sets its own.

Wine takes the thread locale and ANSI code page from LC_ALL (0x0411 and 932
for ja_JP.UTF-8, 0x0409 and 1252 for en_US.UTF-8 or C). The fake installer
logs with host-clock timestamps, so its log and now_ms() compare directly.

Every wait and bound below is an idle 2-core machine's; a case scales it by
its pace (harness/waits.py): the session's, or the slower one that the
slowest of the case's own Wine commands so far shows. A bound the launcher keeps itself (its
200 ms poll, the 10 s it gives a window's process, its 45 s grace) stays as
it is, and only the latency on top of it is scaled.
"""

import os
import re
import shutil
import subprocess
import threading
from dataclasses import dataclass
from pathlib import Path

import pytest

from harness.fixture_log import FixtureLog, probe_box, probe_texts, probe_windows
from harness.nsis import NsisError, nsis_installer
from harness.waits import BEAT_S, Stalled, Work, beat, wait_while_working
from harness.wine_session import call, now_ms, wait_until

TITLE = "Sorvel 3.0 Setup"
PRODUCT_KEY = "HKCU\\Software\\Talvorth\\Sorvel\\3.0"
# Seconds before a launcher is taken for hung.
CASE_TIMEOUT_S = 30
# The launcher's own times (launcher/watch/installer_watch.h): it looks for the
# title window every 200 ms, and waits 45 s for a hand-over's window.
POLL_MS = 200
GRACE_MS = 45000
# A bound that must tell the launcher's behaviour from one that waited out
# the grace stays this far below it, however slow the machine.
UNDER_GRACE_MS = GRACE_MS - 15000
# Longest accepted time from the title window closing to the launcher's exit,
# as the host sees it: the poll, and the latency of a process's end.
EXIT_LATENCY_MS = 500
# Longest accepted run without an installer, and run after a box's answer:
# one Wine program's start and end, and more.
PROMPT_MS = 1000
QUESTION = ("There is a newer version of Sorvel already installed on your machine.\n"
            "  Do you want to overwrite it?")
# timeout(1)'s statuses for a program it had to stop.
KILLED = (124, 137)
# Whatever the caller had, fixture settings come from the case alone.
FIXTURE_SETTINGS = ("FAKE_INSTALLER_", "PLANTED_LIBRARY_LOG", "LAUNCH_METER_")


def fail(message):
    pytest.fail(message, pytrace=False)


def fail_in(scratch, message):
    """A failure that names the folder to look in."""
    fail(f"{message}\n  scratch folder: {scratch}")


@dataclass(frozen=True)
class Programs:
    setup: Path  # the launcher under test
    fake_installer: Path
    window_probe: Path
    planted_library: Path
    launch_meter: Path  # reads a launcher's whole exit status inside Wine

    @classmethod
    def of_tree(cls, tree, setup=None):
        fixtures = Path(tree) / "tests" / "fixture"
        programs = cls(Path(setup) if setup else Path(tree) / "setup.exe",
                       fixtures / "fake_installer.exe", fixtures / "window_probe.exe",
                       fixtures / "planted_library.dll", Path(tree) / "launch_meter.exe")
        missing = [str(path) for path in vars(programs).values() if not path.is_file()]
        if missing:
            fail(f"programs under test missing: {', '.join(missing)}")
        return programs


def windows_path(prefix, unix):
    """The Windows name Wine gives a unix path: the drive whose root is the
    longest leading part of it (Z: is / in a default prefix)."""
    unix = str(unix)
    best_root = best_drive = None
    for link in sorted((Path(prefix) / "dosdevices").glob("[a-z]:")):
        root = os.path.realpath(link)
        if root == "/" or unix == root or unix.startswith(root + "/"):
            if best_drive is None or len(root) > len(best_root):
                best_root, best_drive = root, link.name
    if best_drive is None:
        fail(f"no Wine drive holds {unix}")
    rest = unix if best_root == "/" else unix[len(best_root):]
    return best_drive.upper() + (rest.replace("/", "\\") or "\\")


def unix_path(prefix, windows):
    """The unix path of a Windows path on one of the prefix's drives."""
    drive, _, rest = windows.partition(":")
    root = os.path.realpath(Path(prefix) / "dosdevices" / f"{drive.lower()}:")
    return Path(root, *(part for part in rest.split("\\") if part))


def quoted_if_blank(path):
    return f'"{path}"' if " " in path else path


# Tries at making the desktop keeper's window.
DESKTOP_KEEPER_TRIES = 3


def keep_desktop(session, programs):
    """A hidden window of another title, open for the whole session (the
    fake installer, killed with the session's server), which keeps Wine's
    desktop process up. A window made while no desktop runs starts one, and
    Wine gives that start 10 s, then goes on without it: on a slow machine
    that window fails (error 1400), in whichever case comes first. The
    keeper's own window is tried again, while the prefix works, until the
    desktop was up for it. Returns the keeper's process."""
    for attempt in range(1, DESKTOP_KEEPER_TRIES + 1):
        log_path = session.dir / f"desktop-keeper-{attempt}.log"
        log_path.unlink(missing_ok=True)
        env = dict(session.env, FAKE_INSTALLER_LOG=windows_path(session.prefix, log_path), FAKE_INSTALLER_HIDDEN="1",
                   FAKE_INSTALLER_TITLE="Desktop keeper", FAKE_INSTALLER_WINDOW_MS=str(24 * 3600 * 1000))
        keeper = subprocess.Popen(["wine", str(programs.fake_installer)], env=env, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        log = FixtureLog(log_path)
        try:
            wait_while_working(lambda: log.first("window-shown") or keeper.poll() is not None,
                               Work(prefix=session.prefix), "the desktop keeper's window", log_path)
        except Stalled as stalled:
            keeper.kill()
            keeper.wait()
            fail(str(stalled))
        if keeper.poll() is None:
            return keeper
    fail(f"the desktop keeper made no window in {DESKTOP_KEEPER_TRIES} tries (see {session.dir}/desktop-keeper-*.log)")


def set_installed_version(session, version, scratch):
    """The version the user has installed; None for no product key at all."""
    session.run(["wine", "reg", "delete", PRODUCT_KEY, "/f"])
    if version is not None and session.run(
            ["wine", "reg", "add", PRODUCT_KEY, "/v", "Version", "/t", "REG_SZ", "/d", version, "/f"]):
        fail_in(scratch, f"cannot store version {version} in {PRODUCT_KEY}")


def launcher_env(session, locale, settings):
    env = {k: v for k, v in session.env.items() if not k.startswith(FIXTURE_SETTINGS)}
    env.update(settings, LC_ALL=locale)
    return env


class Launch:
    """One launcher run, started at once and watched from a thread of its own,
    so its end is timed when it happens whatever the case does meanwhile.
    Its folder holds the fixture's log, the launcher's output (wine.out) and
    whatever the case reads along the way."""

    def __init__(self, scratch, run, argv, cwd, env, pace, limit_s=None):
        """pace: a Pace, or what gives the case's pace at the time it is
        asked."""
        self.scratch, self.run, self._pace = scratch, run, pace
        self.limit_s = limit_s or self.pace.s(CASE_TIMEOUT_S)
        self.log = FixtureLog(run / "fixture.log")
        self.out = run / "wine.out"
        self.rc = self.end_ms = None
        self._settled = False
        with open(self.out, "wb") as out:
            self.start_ms = now_ms()
            self._process = subprocess.Popen(["timeout", "-k", "5", f"{self.limit_s:.1f}", *argv], cwd=cwd,
                                             env=env, stdin=subprocess.DEVNULL, stdout=out,
                                             stderr=subprocess.STDOUT)
        self._reaper = threading.Thread(target=self._reap, daemon=True)
        self._reaper.start()

    @property
    def pace(self):
        return self._pace() if callable(self._pace) else self._pace

    def _reap(self):
        # A run is bounded by its limit; whoever watches the machine from
        # outside hears that it goes on.
        while True:
            try:
                rc = self._process.wait(BEAT_S)
                break
            except subprocess.TimeoutExpired:
                beat(f"{self.run.name}: a run of at most {self.limit_s:.0f} s goes on")
        self.end_ms = now_ms()
        self.rc = rc

    def running(self):
        return self._reaper.is_alive()

    def fail(self, message):
        ended = ("still running" if self.end_ms is None else
                 f"ended at {self.end_ms - self.start_ms:+d} ms (unix status {self.rc})")
        fail_in(self.scratch, f"{message}\n  the log shows {self.log.describe(self.start_ms)}"
                              f"\n  the launcher, started at +0 ms, {ended} (see {self.out})")

    def wait(self):
        """Waits for the launcher, then for every fake installer it set going,
        so the log is whole before anyone reads it. A fake left running would
        put a title window in the next case's way."""
        self._reaper.join()
        if not self._settled:
            self._settled = True
            # An installer started just before the launcher ended may not
            # have logged yet; it does within a few hundred ms. Its file
            # comes a moment before its first line.
            wait_until(self.log.records, self.pace.ms(1000))
            within_ms = self.pace.ms(15000)
            if not wait_until(self.log.all_ended, within_ms, 0.1):
                self.fail(f"a fake installer is still running {within_ms / 1000:g} s after the launcher ended")
        return self

    def wait_for(self, event, within_ms=None):
        """The first such event, once it is logged."""
        within_ms = within_ms or self.pace.ms(CASE_TIMEOUT_S * 1000)
        record = wait_until(lambda: self.log.first(event), within_ms)
        if record is None:
            self.fail(f"expected the fake installer to log {event} within {within_ms:g} ms")
        return record

    def expect_not_killed(self):
        if self.rc in KILLED:
            self.fail(f"launcher still running after {self.limit_s:g} s (killed)")

    def expect_clean_exit(self):
        """The launcher ended by itself, with status 0 as a unix parent sees it."""
        self.expect_not_killed()
        if self.rc != 0:
            self.fail(f"launcher exited with status {self.rc}, expected 0 (see {self.out})")

    def finish(self):
        self.wait()
        self.expect_clean_exit()
        return self

    @property
    def status(self):
        """The whole exit status Windows saw, from launch_meter's line."""
        found = re.search(r"exit_code=(\d+)", self.out.read_text(errors="replace"))
        if not found:
            self.fail(f"launch_meter reported no exit status (see {self.out})")
        return int(found.group(1))

    def expect_status(self, want, who="the launcher"):
        if self.status != want:
            self.fail(f"{who} ended with {self.status}, expected {want}")

    def expect_starts(self, want, context=None):
        got = self.log.count("start")
        if got != want:
            self.fail(f"{context + ': ' if context else ''}expected {want} installer "
                      f"start{'s' * (want != 1)}, the log has {got}")

    def field(self, event, key, pid=None):
        record = self.log.first(event, pid)
        return record.get(key) if record else None

    def expect_started(self, installer, cmdline, cwd):
        """The installer came from the expected file, with the expected command
        line, in the expected current folder (Windows paths)."""
        for key, want, what in (("module", installer, "started"),
                                ("cmdline", cmdline, "installer command line"),
                                ("cwd", cwd, "installer current folder")):
            got = self.field("start", key)
            if got != want:
                self.fail(f"{what} was [{got}], expected [{want}]")

    def expect_ended_within(self, since_ms, what, bound_ms=None):
        bound_ms = bound_ms or self.pace.ms(PROMPT_MS)
        took = self.end_ms - since_ms
        if took > bound_ms:
            self.fail(f"the launcher ended {took} ms {what}, expected within {bound_ms} ms")

    def expect_followed_to_end(self, want, bound_ms, program=None):
        """The launcher ended with `want` within bound_ms after the
        installer's last process, never before it. Every logged process is
        the installer's but the installed program, which runs `program` (a
        Windows path): with one, the launcher must end while it still runs,
        or the case proves nothing."""
        if program:
            self.wait_for_program(program)
        processes = self.log.processes()
        ran = [p for p in processes if program and p.runs(program)]
        installer = [p for p in processes if p not in ran]
        if not installer or any(p.exit is None for p in installer + ran):
            self.fail("a process of the installer, or the program, logged no exit")
        last = max(installer, key=lambda p: p.exit.ms)

        def since_end(process, what):
            took = self.end_ms - process.exit.ms
            return (f"{abs(took)} ms {'after' if took >= 0 else 'before'} {what} (pid {process.pid}, "
                    f"code {process.exit['code']}) ended")

        facts = [since_end(last, "the installer's last process")]
        facts += [since_end(p, "the program") for p in ran]
        problems = [] if self.status == want else [f"expected status {want}"]
        if self.end_ms < last.exit.ms:
            problems.append("expected it to outlive the installer's last process")
        elif self.end_ms - last.exit.ms > bound_ms:
            problems.append(f"expected it within {bound_ms} ms of the installer's last process")
        elif any(p.exit.ms <= self.end_ms for p in ran):
            problems.append("the program had ended by then, so the case proves nothing")
        if problems:
            self.fail(f"the launcher ended with status {self.status}, {', '.join(facts)}: "
                      f"{'; '.join(problems)}")

    def wait_for_program(self, program, within_ms=None):
        """Waits until the installed program, which runs `program` (a
        Windows path), has logged its start and its exit. An installer that
        is no fake of ours names no program it starts in the log, so wait()
        can't know of it; and on a slow machine its first line may come
        seconds after the installer's last."""
        within_ms = within_ms or self.pace.ms(CASE_TIMEOUT_S * 1000)
        ended = lambda: any(p.runs(program) and p.exit for p in self.log.processes())
        if not wait_until(ended, within_ms, 0.1):
            started = any(p.runs(program) for p in self.log.processes())
            self.fail(f"the installed program {program} {'still runs' if started else 'never started'} "
                      f"{within_ms:g} ms after the launcher ended")

    def handover_child(self):
        """The process the first fake installer handed over to."""
        record = self.log.first("handover")
        if record is None:
            self.fail("expected the fake installer to hand over")
        return int(record["child"])

    @property
    def exit_bound_ms(self):
        """How long after the title window closed the launcher may end: its
        poll and a process's end, scaled, and well under its grace."""
        return self.pace.ms(EXIT_LATENCY_MS, POLL_MS, UNDER_GRACE_MS)

    def expect_exit_after_close(self, pid=None, bound_ms=None):
        """The launcher outlived the window (of process pid, or the first
        one), and not by much."""
        bound_ms = bound_ms or self.exit_bound_ms
        closed = self.log.first("window-closed", pid)
        if closed is None:
            self.fail("the fake installer never logged window-closed")
        if self.end_ms < closed.ms:
            self.fail(f"launcher exited {closed.ms - self.end_ms} ms before the window closed, "
                      "expected it to outlive the window")
        latency = self.end_ms - closed.ms
        if latency > bound_ms:
            self.fail(f"launcher exited {latency} ms after the window closed, expected within {bound_ms} ms")


class Case:
    """A case's scratch folder, and what it does in the session."""

    def __init__(self, session, programs, folder):
        self.session, self.programs, self.dir = session, programs, Path(folder)
        self.launches = []
        self._made_in_prefix = []  # unix paths, removed once the case settles
        self._first_wine_command = len(session.wine_ms)
        self.set_installed_version(None)

    @property
    def pace(self):
        """The session's pace, or a slower one where one of the case's own
        Wine commands so far was slower: the machine got busier since the
        session started."""
        return self.session.pace.at_least(max(self.session.wine_ms[self._first_wine_command:], default=0))

    def windows_path(self, path):
        return windows_path(self.session.prefix, path)

    def fail(self, message):
        fail_in(self.dir, message)

    def set_installed_version(self, version):
        set_installed_version(self.session, version, self.dir)

    def lay_disc(self, *languages, at=None, installer=None):
        """A disc folder (the case's disc/ unless `at` names one): the
        launcher as setup.exe, and the fixture (or the program `installer`)
        as each named language's installer."""
        disc = Path(at) if at else self.dir / "disc"
        disc.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(self.programs.setup, disc / "setup.exe")
        for language in languages:
            (disc / language).mkdir(exist_ok=True)
            shutil.copyfile(installer or self.programs.fake_installer, disc / language / "setup.exe")
        return disc

    def install_folder(self):
        """Where Sorvel gets installed: the case's installed/, outside the
        disc and the temporary folder. Returns it as a Windows path."""
        (self.dir / "installed").mkdir(exist_ok=True)
        return self.windows_path(self.dir / "installed")

    def place_program(self, folder=None):
        """The installed program, a copy of the fake installer as sorvel.exe,
        for a fake installer to run at its end (FAKE_INSTALLER_PROGRAM): in
        installed/, or in `folder`, a Windows path in the prefix, made for
        the case and removed again once it settles. Returns its Windows
        path."""
        if folder is None:
            folder = self.install_folder()
        else:
            self._make_in_prefix(unix_path(self.session.prefix, folder))
        shutil.copyfile(self.programs.fake_installer, unix_path(self.session.prefix, folder) / "sorvel.exe")
        return f"{folder}\\sorvel.exe"

    def _make_in_prefix(self, folder):
        """Makes the folder, with its missing parents, and keeps the
        outermost one it made (or the folder itself, left by a case cut
        short) for removal: the prefix outlasts the case."""
        outermost = folder
        while not outermost.parent.exists():
            outermost = outermost.parent
        folder.mkdir(parents=True, exist_ok=True)
        self._made_in_prefix.append(outermost)

    def nsis_installer(self, script):
        """The installer made by makensis from tests/fixture/nsis/SCRIPT.nsi
        for the session's build, carrying the fake installer as the program
        it installs."""
        try:
            return nsis_installer(self.programs.fake_installer.parent / "nsis", self.session.build, script,
                                  self.programs.fake_installer)
        except NsisError as error:
            self.fail(str(error))

    def run_folder(self, name=None):
        """A folder for one launcher run, the case's own or a named one in it,
        with the current folder the launcher starts in."""
        run = self.dir / name if name else self.dir
        (run / "cwd").mkdir(parents=True, exist_ok=True)
        return run

    def start(self, disc, locale="en_US.UTF-8", *, run=None, installer=None, argument=None,
              metered=False, limit_s=None, planted=(), debug=None, typed=None,
              window_station=None, name=None, environment=None):
        """Starts the launcher of `disc` from a current folder of its own, so
        a launcher that hands the installer any other one is caught.
        installer: the fake installer's FAKE_INSTALLER_* settings, without
        the prefix. metered: through launch_meter, whose line holds the
        launcher's whole exit status. planted: library names the launcher
        is to search for as Windows does (and PLANTED_LIBRARY_LOG is set).
        debug: Wine's trace channels for the run (WINEDEBUG), whose lines
        go to its wine.out. typed: the launcher's arguments exactly as a
        user would type them after its name, quotes and blanks as they
        stand (Wine would quote a unix argument its own way). name: with
        typed, how the line names the launcher (by default its Windows
        path, quoted when it holds a blank).
        window_station: a window station of that name, not visible, for
        the launcher, as a service's session has. environment: variables
        set (to a text) or removed (None) in the launcher's environment,
        from inside Wine, which would otherwise take TMP and TEMP from the
        registry whatever we set. Each of typed, window_station and
        environment runs it metered."""
        run = self.run_folder(run)
        settings = self._fixture_settings(installer)
        settings["FAKE_INSTALLER_LOG"] = self.windows_path(run / "fixture.log")
        if planted:
            settings["PLANTED_LIBRARY_LOG"] = self.windows_path(run / "planted.log")
        env = launcher_env(self.session, locale, settings)
        if planted:
            # Windows' rule for these names, the first copy on the search path
            # wins; Wine would otherwise take its built-in library whatever
            # lies where. Only the launcher's run (and the installer it
            # starts, which inherits the environment) gets the rule.
            env["WINEDLLOVERRIDES"] += ";" + ",".join(planted) + "=n,b"
        if debug:
            env["WINEDEBUG"] = debug
        program = [str(Path(disc) / "setup.exe")]
        if typed is not None:
            named = name if name is not None else quoted_if_blank(self.windows_path(program[0]))
            env["LAUNCH_METER_COMMAND_LINE"] = f"{named} {typed}"
        if window_station is not None:
            env["LAUNCH_METER_WINDOW_STATION"] = window_station
        for variable, value in (environment or {}).items():
            if value is not None:
                env[f"LAUNCH_METER_SET_{variable}"] = value
        removed = [variable for variable, value in (environment or {}).items() if value is None]
        if removed:
            env["LAUNCH_METER_UNSET"] = ",".join(removed)
        if metered or typed is not None or window_station is not None or environment:
            program = [str(self.programs.launch_meter), self.windows_path(program[0])]
        launch = Launch(self.dir, run, ["wine", *program, *([argument] if argument else [])],
                        run / "cwd", env, lambda: self.pace, limit_s)
        self.launches.append(launch)
        return launch

    def _fixture_settings(self, installer):
        """FAKE_INSTALLER_* of the settings, a scaled one (waits.scaled) at
        the case's pace."""
        return {f"FAKE_INSTALLER_{k}": str(v(self.pace) if callable(v) else v) for k, v in (installer or {}).items()}

    def _answer(self, command, file):
        """The output of a command in the session, kept in the case's FILE."""
        if self.session.run_to(command, open(self.dir / file, "wb"), self.dir / file, err=subprocess.DEVNULL):
            fail_in(self.dir, f"{' '.join(command)} failed (see {self.dir / file})")
        return (self.dir / file).read_text(errors="replace").strip()

    def temporary_folder(self):
        """The user's temporary folder in the prefix (%TEMP%, which
        GetTempPathW gives), as a unix path."""
        temp = self._answer(["wine", "cmd", "/c", "echo %TEMP%"], "temporary-folder.txt")
        return Path(self._answer(["winepath", "-u", temp], "temporary-folder.txt")).resolve()

    def user_profile(self):
        """The user's profile folder in the prefix (%USERPROFILE%), as a
        Windows path."""
        return self._answer(["wine", "cmd", "/c", "echo %USERPROFILE%"], "user-profile.txt")

    def start_fake_installer(self, run, installer=None, limit_s=None):
        """The fake installer by itself, as another program the user runs
        (a folder of that title open in File Explorer), with its
        FAKE_INSTALLER_* settings, logging to the run folder's fixture.log."""
        run = self.run_folder(run)
        settings = self._fixture_settings(installer)
        settings["FAKE_INSTALLER_LOG"] = self.windows_path(run / "fixture.log")
        launch = Launch(self.dir, run, ["wine", str(self.programs.fake_installer)], run / "cwd",
                        launcher_env(self.session, "en_US.UTF-8", settings), lambda: self.pace, limit_s)
        self.launches.append(launch)
        return launch

    def settle(self):
        try:
            for launch in self.launches:
                launch.wait()
        finally:
            self._remove_temporary_copies()
            for made in self._made_in_prefix:
                shutil.rmtree(made, ignore_errors=True)

    def _remove_temporary_copies(self):
        """The folders a fake installer made in the prefix's temporary folder
        for a copy of itself, which outlast the case otherwise."""
        for launch in self.launches:
            for handover in launch.log.events("handover"):
                if "copy" in handover.fields:
                    folder = unix_path(self.session.prefix, handover["copy"]).parent
                    if folder.name.startswith("sorvel-"):
                        shutil.rmtree(folder, ignore_errors=True)

    def _probe(self, launch, arguments, listing, idle_timeout_s):
        """window_probe's answer in the run's folder, or None if it failed or
        outran idle_timeout_s at the case's pace."""
        with open(launch.run / listing, "wb") as out, open(launch.run / "probe.err", "wb") as err:
            status = call(["wine", str(self.programs.window_probe), *arguments],
                          dict(self.session.env, LC_ALL="en_US.UTF-8"), self.pace.s(idle_timeout_s), out, err)
        return None if status else (launch.run / listing).read_text(encoding="utf-8", errors="replace")

    def _steady_read(self, launch, arguments, listing, missing):
        """window_probe's answer about a box, once two reads in a row agree:
        Wine makes a message box from a template with every button and takes
        away those it doesn't need while it sets the box up, so a read in
        between sees them all. `missing` says what failed to appear."""
        wait_ms = self.pace.ms(15000)
        first = self._probe(launch, [*arguments, "--wait", str(wait_ms)], listing, 30)
        if first is None:
            launch.fail(f"{missing} within {wait_ms / 1000:g} s (see {launch.run / listing})")
        last = [first]

        def steady():
            again = self._probe(launch, arguments, listing, 30)
            same, last[0] = again == last[0], again
            return same and again is not None

        steady_ms = self.pace.ms(5000)
        if not wait_until(steady, steady_ms, 0.1):
            launch.fail(f"the launcher's box did not hold still for two reads within {steady_ms / 1000:g} s "
                        f"(see {launch.run / listing})")
        return last[0]

    def read_box(self, launch):
        """The launcher's one box, captioned "Sorvel", read from inside Wine:
        its texts, the message and the buttons, in the order Wine keeps its
        controls. The probe finds the box by its exact caption, so an answer
        proves the caption."""
        return probe_texts(self._steady_read(
            launch, ["--text", "Sorvel"], "box.txt",
            "no window captioned [Sorvel] appeared, expected the launcher's box"))

    def read_shown_box(self, launch):
        """Whatever box is shown, read from inside Wine whatever its caption:
        the caption, and each control's class and text (ShownBox)."""
        return probe_box(self._steady_read(launch, ["--box"], "shown-box.txt",
                                           "no box appeared, expected the launcher's"))

    def list_windows(self, launch):
        """Every top-level window, hidden ones too, from inside Wine."""
        listing = self._probe(launch, ["--list"], "windows.txt", 20)
        if listing is None:
            launch.fail(f"window_probe --list failed (see {launch.run / 'probe.err'})")
        return probe_windows(listing)

    def _xdotool(self, *arguments):
        try:
            found = subprocess.run(["xdotool", *arguments], env=self.session.env, stdin=subprocess.DEVNULL,
                                   capture_output=True, text=True, timeout=self.pace.s(20))
        except subprocess.TimeoutExpired:
            self.fail(f"xdotool {' '.join(arguments)} still ran after {self.pace.s(20):g} s")
        return found.returncode, found.stdout

    def box_window(self, launch, caption="Sorvel"):
        """The X window of the box captioned exactly `caption`."""
        windows = self._xdotool("search", "--name", f"^{re.escape(caption)}$")[1].split()
        if not windows:
            launch.fail(f"xdotool cannot see the box captioned [{caption}]")
        return windows[0]

    def press_in_box(self, launch, key, caption="Sorvel"):
        """Answers the box at the keyboard; returns when the key was pressed."""
        self._xdotool("windowfocus", self.box_window(launch, caption))
        pressed = now_ms()
        if self._xdotool("key", key)[0]:
            launch.fail(f"xdotool could not press {key}")
        return pressed

    def answer_question(self, launch, key):
        """The overwrite question, read from inside Wine and answered at the
        keyboard; returns when the key was pressed."""
        texts = self.read_box(launch)
        if QUESTION not in texts:
            launch.fail(f"the question's text was not exact: {texts}, expected {QUESTION!r} among them")
        if "&Yes" not in texts or "&No" not in texts:
            launch.fail(f"the box offers {texts}, expected Yes and No buttons")
        if launch.log.count("start"):
            launch.fail("an installer started before the question was answered")
        return self.press_in_box(launch, key)
