"""Unattended deployment: the installer gets the launcher's arguments as
typed; with a quiet switch, or where nobody sees the screen, the launcher
shows no box (over a newer version it ends with 1638, after a failed start
with the system's code); and a setup.exe run from inside a ZIP file, whose
installers File Explorer never unpacked, says to extract the archive
first. Statuses are read whole through launch_meter."""

import shutil

import pytest

from harness.wine_case import quoted_if_blank

NEWER = "3.0.1.0"
PRODUCT_VERSION = 1638
PATH_NOT_FOUND = 3
EXTRACT_FIRST = {
    "English": "Extract all files of the archive first, then run setup.exe from the extracted folder.",
    "Japanese": "アーカイブのすべてのファイルを先に展開してから、展開したフォルダーの setup.exe を実行してください。",
}


@pytest.mark.parametrize("typed, handed_on, name", [
    pytest.param(r"/S /D=C:\Program Files\Sorvel", r"/S /D=C:\Program Files\Sorvel", None,
                 id="arguments-nsis-style"),
    pytest.param(r'INSTALLDIR="C:\a  b" /qn', r'INSTALLDIR="C:\a  b" /qn', None,
                 id="arguments-quotes-and-blanks"),
    pytest.param("-autorun /quiet", "/quiet", None, id="arguments-without-autorun"),
    pytest.param(r'/LOG="C:\Users\Дмитрий\sorvel.log"', r'/LOG="C:\Users\Дмитрий\sorvel.log"', None,
                 id="arguments-cyrillic-log"),
    # A batch file's "%~dp0"setup.exe /S: one name, as cmd runs it, of which
    # no piece reaches the installer.
    pytest.param("/S", "/S", '"{disc}\\"setup.exe', id="arguments-name-quoted-in-part"),
])
def test_arguments(case, typed, handed_on, name):
    """name: how the line names the launcher, its disc folder as {disc};
    None, by its path."""
    disc = case.lay_disc("English")
    named = name.format(disc=case.windows_path(disc)) if name else None
    launch = case.start(disc, typed=typed, name=named, installer={"WINDOW_MS": 500}).finish()
    launch.expect_starts(1)
    installer = case.windows_path(disc / "English" / "setup.exe")
    got = launch.field("start", "cmdline")
    if got != f"{quoted_if_blank(installer)} {handed_on}":
        launch.fail(f"the installer's command line was [{got}], expected its path and [{handed_on}]")
    launch.expect_status(0)


@pytest.mark.parametrize("languages, version, how, want", [
    pytest.param(("English",), NEWER, {"typed": "/S"}, PRODUCT_VERSION, id="quiet-over-newer"),
    pytest.param((), None, {"typed": "/S"}, PATH_NOT_FOUND, id="quiet-installer-missing"),
    pytest.param(("English",), NEWER, {"window_station": "SorvelService"}, PRODUCT_VERSION,
                 id="hidden-window-station-over-newer"),
])
def test_no_box(case, languages, version, how, want):
    """A box here would hold the launcher until the case's time-out: it has
    to end at once, asking nothing and starting nothing, its status saying
    why."""
    disc = case.lay_disc(*languages)
    case.set_installed_version(version)
    launch = case.start(disc, **how).wait()
    launch.expect_not_killed()
    launch.expect_status(want)
    launch.expect_ended_within(launch.start_ms, "after its start")
    launch.expect_starts(0)


@pytest.mark.parametrize("locale, language", [
    pytest.param("en_US.UTF-8", "English", id="zip-english"),
    pytest.param("ja_JP.UTF-8", "Japanese", id="zip-japanese"),
])
def test_run_from_a_zip_file(case, locale, language):
    """File Explorer unpacks only setup.exe, into a folder of its own under
    the user's temporary folder, and runs it there."""
    disc = case.lay_disc(at=case.temporary_folder() / f"Temp1_Sorvel 3.0 Setup.zip.{case.dir.name}")
    try:
        launch = case.start(disc, locale)
        texts = case.read_box(launch)
        advice = EXTRACT_FIRST[language]
        message = next((text for text in texts if advice in text), None)
        if message is None or not message.endswith(f"\n\n{advice}"):
            launch.fail(f"the box did not end with the advice [{advice}]: {texts}")
        case.press_in_box(launch, "Return")
        launch.wait()
        if launch.rc != PATH_NOT_FOUND:
            launch.fail(f"launcher exited with status {launch.rc}, expected {PATH_NOT_FOUND}")
    finally:
        shutil.rmtree(disc, ignore_errors=True)
