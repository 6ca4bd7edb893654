"""People run setup.exe from their downloads folder, often elevated, and for
a library that is not a known DLL Windows looks in the program's own folder
first (and in the current one later). No library left there may be loaded
into the launcher, on any of its paths: a plain run, the overwrite question
answered No, and the box of a failed start answered OK.

Which names to plant is not a list kept by hand, which would miss whatever
the next change brings in (a themed box's msimg32, say). Each path runs once
under Wine's loader trace first; the names of every library the launcher's
process loaded once its own code ran are planted, as copies of a fixture
library that logs every process it is loaded into, beside the launcher and
in its current folder, and each path runs again with Wine told to search for
them as Windows does.

Left out are the libraries Wine loads while it sets the process up (the
imports and theirs: kernel32, user32, imm32, version, zlib1, ...), before
any code of ours runs: nothing the launcher does could keep those out. The
current folder comes after the system folder, which holds every one of these
names, so its copies only win for a launcher that moves it ahead
(SetDllDirectory("."), say); they are there to catch that.
"""

import contextlib
import shutil
from pathlib import PureWindowsPath

from harness.fixture_log import loaded_after_start, planted_loads

# The loads, and the line each thread's own code starts with; +relay traces
# no call with RELAY_NOTHING as its filter.
LOADER_TRACE = "+pid,+loaddll,+relay"
DEBUG_KEY = "HKCU\\Software\\Wine\\Debug"
RELAY_NOTHING = "none.none"
PATHS = ("plain", "question", "failed-start")


@contextlib.contextmanager
def relay_marks_only_the_start(session):
    session.run(["wine", "reg", "add", DEBUG_KEY, "/v", "RelayInclude", "/d", RELAY_NOTHING, "/f"])
    try:
        yield
    finally:
        session.run(["wine", "reg", "delete", DEBUG_KEY, "/v", "RelayInclude", "/f"])


def run_path(case, path, discs, name, **start):
    """One of the launcher's paths, in the run folder `name`, to its end:
    the installer's window shown for 500 ms, No to the question, or OK in
    the failed start's box."""
    case.set_installed_version("3.0.1.0" if path == "question" else None)
    if path == "plain":
        return case.start(discs["plain"], run=name, installer={"WINDOW_MS": 500}, **start).wait()
    launch = case.start(discs[path], run=name, **start)
    if path == "question":
        case.answer_question(launch, "n")
    else:
        case.read_box(launch)
        case.press_in_box(launch, "Return")
    return launch.wait()


def traced_names(case, discs):
    """The file names of what the launcher loaded on each path once its own
    code ran, lower-cased; also written to traced-libraries.txt."""
    names = set()
    with relay_marks_only_the_start(case.session):
        for path in PATHS:
            launch = run_path(case, path, discs, f"trace-{path}", debug=LOADER_TRACE)
            launcher = case.windows_path(discs[path] / "setup.exe")
            loads = loaded_after_start(launch.out, launcher)
            if loads is None:
                launch.fail(f"the loader trace shows no start of {launcher} (see {launch.out})")
            after, _ = loads
            if path != "plain" and not after:
                launch.fail(f"the loader trace shows no library loaded for the {path} box: tracing doesn't "
                            f"work here, so planting nothing would prove nothing (see {launch.out})")
            names |= {PureWindowsPath(loaded).name.lower() for loaded in after}
    (case.dir / "traced-libraries.txt").write_text("".join(f"{name}\n" for name in sorted(names)))
    return sorted(names)


def plant(case, names, *folders):
    for folder in folders:
        for name in names:
            shutil.copyfile(case.programs.planted_library, folder / name)


def override_name(name):
    """The name as WINEDLLOVERRIDES takes it: a .dll without its extension,
    a driver's (winex11.drv) with."""
    return name[:-len(".dll")] if name.endswith(".dll") else name


def loads(case, launch, program):
    """The copies the process running `program` loaded: "name beside it",
    "name from its current folder", or the copy's whole path."""
    module = case.windows_path(program)
    places = ((case.windows_path(program.parent) + "\\", " beside it"),
              (case.windows_path(launch.run / "cwd") + "\\", " from its current folder"))
    found = []
    for load in planted_loads(launch.run / "planted.log"):
        if load.module != module:
            continue
        copy = load.copy
        for folder, where in places:
            if copy.startswith(folder) and "\\" not in copy[len(folder):]:
                copy = copy[len(folder):] + where
                break
        found.append(copy)
    return found


def expect_known_loaders(case, launch, *programs):
    """Every process that loaded a copy is one of `programs`; one by any
    other name would be the launcher under a spelling the comparison misses,
    and would let a load slip through unseen."""
    known = {case.windows_path(program) for program in programs}
    strangers = sorted({load.module for load in planted_loads(launch.run / "planted.log")} - known)
    if strangers:
        launch.fail(f"a planted library was loaded by a process the case doesn't know: {', '.join(strangers)} "
                    f"(see {launch.run / 'planted.log'}); expected only {', '.join(sorted(known))}")


def test_planted_libraries(case):
    plain = case.lay_disc("English")
    # No language folder at all: the start fails and its box is shown.
    discs = {"plain": plain, "question": plain, "failed-start": case.lay_disc(at=case.dir / "bare")}
    names = traced_names(case, discs)
    installer = plain / "English" / "setup.exe"
    plant(case, names, plain, discs["failed-start"])
    # The installer is not ours to restrict and searches its own folder
    # first: copies beside it show that the copies, the names and the load
    # order work here at all, so a clean launcher log means something. Not
    # Wine's display driver (winex11.drv), which Windows doesn't have: the
    # installer would take the copy and have no display to show its window.
    plant(case, [name for name in names if name.endswith(".dll")], installer.parent)
    overrides = [override_name(name) for name in names]

    found = []
    for path in PATHS:
        plant(case, names, case.run_folder(path) / "cwd")
        launch = run_path(case, path, discs, path, planted=overrides)
        launcher = discs[path] / "setup.exe"
        expect_known_loaders(case, launch, launcher, installer)
        copies = loads(case, launch, launcher)
        if copies:
            found.append(f"{path}: {', '.join(copies)}")
            continue
        if path == "plain":
            launch.expect_clean_exit()
            launch.expect_starts(1)
            launch.expect_exit_after_close()
            if not loads(case, launch, installer):
                launch.fail("the installer loaded none of the copies beside it: planting doesn't work here, so "
                            f"a clean launcher proves nothing (see {launch.run / 'planted.log'})")
        else:
            launch.expect_not_killed()
            launch.expect_starts(0, f"the {path} path")
    if found:
        case.fail(f"the launcher loaded planted libraries ({'; '.join(found)}; see {case.dir}/*/planted.log), "
                  f"expected none of the traced names {', '.join(names)}")
