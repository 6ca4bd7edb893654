"""People run setup.exe from their downloads folder, often elevated, and for
a library that is not a known DLL Windows looks in the program's own folder
first (and in the current one later). Copies of a fixture library that logs
every process it is loaded into lie beside the launcher and in its current
folder, under the names of system libraries a windowed program only loads
once its own code runs; none may be loaded into the launcher, in a plain run
or with the overwrite question answered No.

Wine loads imm32, version and zlib1 while a process starts, before any code
of ours: nothing the launcher does could keep those out, so they are not
planted. The current folder comes after the system folder, which holds every
one of these names, so its copies only win for a launcher that moves it
ahead (SetDllDirectory("."), say); they are there to catch that.
"""

import shutil

from harness.fixture_log import planted_loads

PLANTED_NAMES = ("uxtheme", "dwmapi", "cryptbase", "apphelp", "userenv", "propsys", "winmm", "oleacc")


def plant(case, *folders):
    for folder in folders:
        for name in PLANTED_NAMES:
            shutil.copyfile(case.programs.planted_library, folder / f"{name}.dll")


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
    disc = case.lay_disc("English")
    launcher, installer = disc / "setup.exe", disc / "English" / "setup.exe"
    # The installer is not ours to restrict and searches its own folder
    # first: copies beside it show that the copies, the names and the load
    # order work here at all, so a clean launcher log means something.
    plant(case, disc, installer.parent)
    settings = {"WINDOW_MS": 500}

    plant(case, case.run_folder("plain") / "cwd")
    plain = case.start(disc, run="plain", installer=settings, planted=PLANTED_NAMES).wait()
    plain_loads = loads(case, plain, launcher)
    expect_known_loaders(case, plain, launcher, installer)
    if not plain_loads:
        plain.expect_clean_exit()
        plain.expect_starts(1)
        plain.expect_exit_after_close()
        if not loads(case, plain, installer):
            plain.fail("the installer loaded none of the copies beside it: planting doesn't work here, so a "
                       f"clean launcher proves nothing (see {plain.run / 'planted.log'})")

    plant(case, case.run_folder("question") / "cwd")
    case.set_installed_version("3.0.1.0")
    question = case.start(disc, run="question", installer=settings, planted=PLANTED_NAMES)
    case.answer_question(question, "n")
    question.wait()
    question_loads = loads(case, question, launcher)
    expect_known_loaders(case, question, launcher)

    found = [f"{run}: {', '.join(copies)}" for run, copies in
             (("plain run", plain_loads), ("No to the question", question_loads)) if copies]
    if found:
        case.fail(f"the launcher loaded planted libraries ({'; '.join(found)}; see {case.dir}/*/planted.log), "
                  "expected none")
    question.expect_clean_exit()
    question.expect_starts(0, "No was answered")
