"""Which installer the launcher starts, and how: the thread's language picks
it; it is started by its own path alone (quoted when the path holds a
blank), in the launcher's current folder; and the launcher leaves soon after
its window."""

import pytest

from harness.wine_case import quoted_if_blank

# (locale, the installer's folder, the thread locale Wine should give)
ENGLISH = ("en_US.UTF-8", "English", "0x0409")
JAPANESE = ("ja_JP.UTF-8", "Japanese", "0x0411")


def unspellable(name, tag, language):
    """A user profile named outside the system code page is common, and
    downloads folders live under it: the launcher's folder and its current
    folder both carry the name."""
    under = "english" if language is ENGLISH else "japanese"
    return pytest.param(name, "Downloads", language, 300, id=f"unspellable-folders-{tag}-under-{under}")


# (run folder, disc folder in it, language, the window's lifetime in ms)
ROWS = [
    pytest.param(None, "disc", ENGLISH, 500, id="english"),
    pytest.param(None, "disc", JAPANESE, 500, id="japanese"),
    # 表 and ソ end in byte 0x5c in code page 932, a backslash's value: a
    # launcher that scans the ANSI path byte by byte for separators misreads
    # this folder's name.
    pytest.param(None, "ディスク/ソルベル表", JAPANESE, 500, id="japanese-folder"),
    pytest.param(None, "Install Discs/Sorvel", ENGLISH, 500, id="folder-with-blank"),
    unspellable("Michał", "polish", ENGLISH),
    unspellable("Дмитрий", "cyrillic", ENGLISH),
    unspellable("📦 Box", "astral-with-blank", ENGLISH),
    unspellable("ソフト", "japanese", ENGLISH),
    unspellable("Michał", "polish", JAPANESE),
    unspellable("Дмитрий", "cyrillic", JAPANESE),
    unspellable("📦 Box", "astral-with-blank", JAPANESE),
]


@pytest.mark.parametrize("run, folder, language, window_ms", ROWS)
def test_choice(case, run, folder, language, window_ms):
    locale, installer_folder, lcid = language
    disc = case.lay_disc("English", "Japanese", at=case.run_folder(run) / folder)
    launch = case.start(disc, locale, run=run, installer={"WINDOW_MS": window_ms}).finish()
    launch.expect_starts(1)
    # The locale really reached Wine, or a language row would prove nothing.
    got = launch.field("start", "lcid")
    if got != lcid:
        launch.fail(f"Wine gave thread locale {got}, expected {lcid}: is the unix locale {locale} generated?")
    installer = case.windows_path(disc / installer_folder / "setup.exe")
    launch.expect_started(installer, quoted_if_blank(installer), case.windows_path(launch.run / "cwd"))
    launch.expect_exit_after_close()
