"""The launcher follows its own installer: a window with the installer's
title that another program had open before the start is not the
installer's, and an installer that shows no window at all is followed
through its processes, a hand-over's second one included, to its end; the
launcher then ends within 2 s with the code of the process that ended last.
The installer's processes are its own, wherever it hands over: a copy in the
temporary folder started through cmd's start, whose middle processes are
gone within a moment, is waited for; the installed program that an installer
runs at its end, from the folder it installed to, is not: the launcher ends
with the installer while the program runs on, and so where the user's
temporary folder is so wide that it holds the program too: a drive's root,
or the profile that GetTempPathW gives without TMP and TEMP, with the
program installed for the user inside it. Real installers made by
makensis (tests/fixture/nsis/) are run quiet as deployment tools run them.
Statuses are read whole through launch_meter."""

import ntpath

import pytest

from harness.wine_case import POLL_MS, PROMPT_MS, UNDER_GRACE_MS

# The launcher's own time from the installer's last process ending to its
# end: the poll that sees it gone and the second it looks on for a process
# that one started (HandOverSettleMs). That is the behaviour, kept on any
# machine; the latency on top of it is scaled, and the bound stays well under
# the 45 s grace that a launcher which lost the installer would wait out.
SETTLE_MS = 1000 + POLL_MS


def follow_bound_ms(pace):
    """Within 2 s of the installer's last process on an idle machine."""
    return pace.ms(800, SETTLE_MS, UNDER_GRACE_MS)


def program_bound_ms(pace):
    """Within 3 s where the installer leaves a program running, whose start
    and end the poll sees too."""
    return pace.ms(1800, SETTLE_MS, UNDER_GRACE_MS)


def program_ms(pace):
    """The installed program runs on well past the launcher's end, however
    slow the machine: a launcher that waited for it fails the bound by 5 s
    at least."""
    return max(8000, program_bound_ms(pace) + 5000)


# The installed program's own code, which the launcher must never report.
PROGRAM_CODE = 7
# Settings of the installed program that a fake installer runs at its end.
WINDOWED_PROGRAM = {"PROGRAM_TITLE": "Sorvel 3.0", "PROGRAM_WINDOW_MS": program_ms,
                    "PROGRAM_EXIT_CODE": PROGRAM_CODE}
WINDOWLESS_PROGRAM = {"PROGRAM_NO_WINDOW": 1, "PROGRAM_DELAY_MS": program_ms, "PROGRAM_EXIT_CODE": PROGRAM_CODE}
# The first process starts its copy in the temporary folder through
# `cmd /c start` and works 2 s more; the copy works 4 s.
TEMP_COPY = {"HANDOVER": "temp-copy", "HANDOVER_MS": 2000, "HANDOVER_EXIT_CODE": 0, "NO_WINDOW": 1,
             "DELAY_MS": 4000}


def foreign_window_ms(pace):
    """The other program's window outlives a whole launcher run, on a slow
    machine too: 8 s, or two of the longest runs without an installer."""
    return max(8000, 2 * pace.ms(PROMPT_MS))


def test_foreign_window(case):
    """A folder named "Sorvel 3.0 Setup" open in File Explorer: its window
    bears the title from before the start to after the launcher's end. The
    launcher ends with its own installer's window and code, and leaves the
    folder's window alone."""
    foreign = case.start_fake_installer("foreign", {"WINDOW_MS": foreign_window_ms})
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
    launch.expect_followed_to_end(want, follow_bound_ms(case.pace))


@pytest.mark.parametrize("installer, want", [
    pytest.param({"NO_WINDOW": 1, "DELAY_MS": 1500, "EXIT_CODE": 3010, **WINDOWED_PROGRAM}, 3010,
                 id="quiet-install-leaves-program-window"),
    pytest.param({"NO_WINDOW": 1, "DELAY_MS": 1500, "EXIT_CODE": 3010, **WINDOWLESS_PROGRAM}, 3010,
                 id="quiet-install-leaves-windowless-program"),
    pytest.param({**TEMP_COPY, "EXIT_CODE": 1603}, 1603, id="temp-copy-through-cmd-start"),
    pytest.param({**TEMP_COPY, "EXIT_CODE": 3010, **WINDOWLESS_PROGRAM}, 3010,
                 id="temp-copy-through-cmd-start-leaves-program"),
])
def test_quiet_install(case, installer, want):
    """Run as `setup.exe /S`, no window comes: the launcher ends with the
    installer's last process, with its code, within 3 s, and never waits for
    the installed program (code 7) that the installer started from another
    folder and left running."""
    disc = case.lay_disc("English")
    program = case.place_program() if "PROGRAM_EXIT_CODE" in installer else None
    if program:
        installer = dict(installer, PROGRAM=program)
    launch = case.start(disc, installer=installer, typed="/S").finish()
    if installer.get("HANDOVER") == "temp-copy":
        expect_handed_over_through_a_middle_process(launch)
    launch.expect_followed_to_end(want, program_bound_ms(case.pace), program)


def temp_at_drive_root(case):
    """TMP and TEMP at the root of the drive that holds the installed
    program."""
    program = case.place_program()
    root = ntpath.splitdrive(program)[0] + "\\"
    return program, {"TMP": root, "TEMP": root}, root


def temp_unset_program_under_profile(case):
    """No TMP or TEMP, so the temporary folder is the profile, and the
    program installed for the user alone, inside the profile."""
    profile = case.user_profile()
    program = case.place_program(f"{profile}\\AppData\\Local\\Programs\\Sorvel")
    return program, {"TMP": None, "TEMP": None}, profile + "\\"


@pytest.mark.parametrize("place", [
    pytest.param(temp_at_drive_root, id="temp-at-drive-root"),
    pytest.param(temp_unset_program_under_profile, id="temp-unset-program-under-profile"),
])
def test_temporary_folder_holds_program(case, place):
    """The user's temporary folder (GetTempPathW) takes in the whole drive,
    or the whole profile, and with it the installed program: a temporary
    folder so wide is no place of the installer's, so the launcher ends
    with the quiet install's 3010 within 3 s while the program (code 7)
    runs on, as it does with a narrow one."""
    disc = case.lay_disc("English")
    program, environment, temporary = place(case)
    installer = {"NO_WINDOW": 1, "DELAY_MS": 1500, "EXIT_CODE": 3010, **WINDOWLESS_PROGRAM, "PROGRAM": program}
    launch = case.start(disc, installer=installer, typed="/S", environment=environment).finish()
    seen = launch.field("start", "temp")
    if seen is None or seen.lower() != temporary.lower():
        launch.fail(f"the installer's temporary folder was [{seen}], expected [{temporary}]; "
                    "the case proves nothing")
    launch.expect_followed_to_end(3010, program_bound_ms(case.pace), program)


def expect_handed_over_through_a_middle_process(launch):
    """The copy was started by a process other than the first, and ran past
    the first's end: only then does the case show the copy being followed."""
    handover = launch.log.first("handover")
    if handover is None or "child" not in handover.fields:
        launch.fail("the fake installer found no copy of itself running after cmd's start")
    first, copy = launch.log.first("start"), launch.log.first("start", int(handover["child"]))
    if copy is None or int(copy["ppid"]) == first.pid:
        launch.fail("the copy was not started through a middle process; the case proves nothing")
    ends = {pid: launch.log.first("exit", pid) for pid in (first.pid, copy.pid)}
    if None in ends.values() or ends[copy.pid].ms <= ends[first.pid].ms:
        launch.fail("the copy did not outlive the first process; the case proves nothing")


@pytest.mark.parametrize("script, program", [
    pytest.param("quiet_install", None, id="nsis-quiet-install"),
    # NSIS's own process ends as soon as it has started the program.
    pytest.param("install_and_run", {"NO_WINDOW": 1, "DELAY_MS": program_ms, "EXIT_CODE": PROGRAM_CODE},
                 id="nsis-runs-installed-program"),
])
def test_nsis_installer(case, script, program):
    """A real installer, run as a deployment tool runs it
    (`setup.exe /S /D=DIR`): it installs Sorvel into DIR, sets 3010 (restart
    needed) and, with a program, runs the installed Sorvel at its end. The
    launcher ends with 3010 within 3 s of the installer, while Sorvel runs
    on. The fake's settings reach the installed Sorvel through the
    installer's environment."""
    disc = case.lay_disc("English", installer=case.nsis_installer(script))
    folder = case.install_folder()
    launch = case.start(disc, installer=program, typed=f"/S /D={folder}").finish()
    if not (case.dir / "installed" / "sorvel.exe").is_file():
        launch.fail(f"the installer did not install sorvel.exe into {folder}")
    # Judged once the program has logged its end: its first line may come
    # after the launcher's end.
    launch.expect_followed_to_end(3010, program_bound_ms(case.pace), f"{folder}\\sorvel.exe" if program else None)
    launch.expect_starts(2 if program else 1, "the installer and the program it runs, nothing else")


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
