"""The launcher's own boxes, each in the situation that brings it up, in
English and Japanese: the one table that the pictures in docs/images/
(scripts/make_box_pictures.sh) and the case that holds the boxes to the
texts docs/launcher.md quotes (e2e/test_boxes.py) both run from.

docs/launcher.md quotes each box in a fenced block labelled with the box and
the language, as the box reads:

    ```text box=failed-start-missing language=english
    Sorvel                                        the caption

    The Sorvel 3.0 installer could not be started.   the message,
                                                     line by line
    ...

    [OK]                                          the buttons, as shown
    ```

Buttons are quoted as they are shown: a mnemonic's & is not (Wine's "&Yes"
shows as Yes, "はい(&Y)" as はい(Y)). The pictures' launcher lies in D:\\ (or
below it, or in the temporary folder of the pictures' prefix); a case that
runs it from a folder of its own reads its own path in its box, and that path
is read as the pictured one before the two texts are compared.
"""

import contextlib
import difflib
import re
import shutil
from dataclasses import dataclass

from harness.wine_session import ROOT

LAUNCHER_PAGE = ROOT / "docs" / "launcher.md"
PICTURES = ROOT / "docs" / "images"
REMAKE = "scripts/make_box_pictures.sh"

# The locale each language's system runs under, and its installer's folder.
LANGUAGES = {
    "english": ("en_US.UTF-8", "English"),
    "japanese": ("ja_JP.UTF-8", "Japanese"),
}

# The Windows user of the pictures' prefix, so that the temporary folder the
# ZIP case shows is the same on every machine, whoever runs the script.
PICTURED_USER = "user"
PICTURED_DISC = "D:\\"
PICTURED_TEMP = f"C:\\users\\{PICTURED_USER}\\Temp\\"
# The folder File Explorer unpacks a setup.exe of "Sorvel 3.0 Setup.zip"
# into, in the temporary folder.
ZIP_FOLDER = "Temp1_Sorvel 3.0 Setup.zip"
# A setup extracted into a folder of its name, over and over: deep enough
# that the installer's path passes the 259 units a start takes, while the
# launcher's own path is still well within what it reads.
NESTED_FOLDERS = ("Sorvel 3.0 Setup",) * 15
# A version newer than the one this setup carries.
NEWER_VERSION = "3.0.1.0"


@dataclass(frozen=True)
class BoxText:
    caption: str
    message: str
    buttons: tuple

    def quoted(self):
        """The text as docs/launcher.md quotes it."""
        return f"{self.caption}\n\n{self.message}\n\n{' '.join(f'[{b}]' for b in self.buttons)}"


def _lay_question(case, folder, disc):
    case.set_installed_version(NEWER_VERSION)
    case.lay_disc(folder, at=disc)


def _lay_missing(case, folder, disc):
    case.lay_disc(at=disc)


def _lay_not_a_program(case, folder, disc):
    case.lay_disc(folder, at=disc)
    (disc / folder / "setup.exe").write_text("not a program\n")


@dataclass(frozen=True)
class Box:
    name: str  # its label in docs/launcher.md, and its pictures' names
    what: str  # in words
    lay: object  # (case, installer folder, disc folder): lays the disc there
    answer: str  # the key that takes the box away, starting nothing
    below: tuple = ()  # the folders from the disc's root to the launcher's
    from_zip: bool = False  # the disc's root lies in the temporary folder

    def picture(self, language):
        return PICTURES / f"{self.name}-{language}.png"

    def pictured_folder(self):
        """The launcher's folder as the pictures show it (a Windows path)."""
        root = f"{PICTURED_TEMP}{ZIP_FOLDER}\\" if self.from_zip else PICTURED_DISC
        return root + "".join(f"{name}\\" for name in self.below)


BOXES = (
    Box("overwrite-question", "the overwrite question, over a newer installed version", _lay_question, "n"),
    Box("failed-start-missing", "a failed start: the installer is missing", _lay_missing, "Return"),
    Box("failed-start-not-a-program", "a failed start: the installer is no program", _lay_not_a_program,
        "Return"),
    Box("failed-start-path-too-long", "a failed start: the installer's path is too long", _lay_missing,
        "Return", below=NESTED_FOLDERS),
    Box("failed-start-zip", "a failed start: setup.exe run from inside a ZIP file", _lay_missing, "Return",
        from_zip=True),
)


@contextlib.contextmanager
def showing(case, box, language, disc_root=None):
    """Starts the launcher of a disc laid under disc_root (the pictures'
    D:; the case's disc/ by default) in the situation that brings `box` up
    in `language`, and yields the launch and the launcher's folder as a
    Windows path. A ZIP box's disc goes to the temporary folder instead,
    under the name the pictures show or, for a case, a name of the case's
    own, and is removed again on the way out."""
    locale, folder = LANGUAGES[language]
    root = disc_root or case.dir / "disc"
    if box.from_zip:
        root = case.temporary_folder() / (ZIP_FOLDER if disc_root else f"{ZIP_FOLDER}.{case.dir.name}")
    disc = root.joinpath(*box.below)
    try:
        box.lay(case, folder, disc)
        yield case.start(disc, locale), case.windows_path(disc).rstrip("\\") + "\\"
    finally:
        if box.from_zip:
            shutil.rmtree(root, ignore_errors=True)


def button_label(text):
    """A button's text as shown: "&&" is an ampersand, any other & marks
    the next character as the mnemonic and is not shown."""
    return re.sub(r"&(.)", r"\1", text)


def shown_text(shown, folder, pictured_folder):
    """The BoxText of a ShownBox: its static texts are the message, its
    buttons the buttons; the launcher's folder (a Windows path) read as the
    pictured one."""
    message = "\n".join(shown.texts_of("Static")).replace(folder, pictured_folder)
    return BoxText(shown.caption, message, tuple(button_label(text) for text in shown.texts_of("Button")))


# ```text box=NAME language=LANGUAGE, its lines, and the closing fence.
_QUOTE = re.compile(r"^```text box=(?P<box>\S+) language=(?P<language>\S+)\n(?P<body>.*?)^```[ \t]*$",
                    re.M | re.S)
_BUTTONS = re.compile(r"\[([^\]]+)\]")


class QuoteError(Exception):
    """A box's quote in docs/launcher.md that can't be read, with where."""


def _parse_quote(label, body):
    lines = body.split("\n")[:-1]
    if len(lines) < 5 or lines[1] or lines[-2]:
        raise QuoteError(f"{label}: expected the caption, a blank line, the message, a blank line and "
                         f"the buttons, got {lines}")
    buttons = tuple(_BUTTONS.findall(lines[-1]))
    if not buttons or " ".join(f"[{b}]" for b in buttons) != lines[-1]:
        raise QuoteError(f"{label}: expected the buttons on the last line as [A] [B], got {lines[-1]!r}")
    return BoxText(lines[0], "\n".join(lines[2:-2]), buttons)


def doc_quotes(page=LAUNCHER_PAGE):
    """{(box name, language): BoxText} of every box the page quotes."""
    quotes = {}
    text = page.read_text(encoding="utf-8")
    for found in _QUOTE.finditer(text):
        key = (found["box"], found["language"])
        label = f"{page.name}:{text.count(chr(10), 0, found.start()) + 1} box={key[0]} language={key[1]}"
        if key in quotes:
            raise QuoteError(f"{label}: quoted twice")
        quotes[key] = _parse_quote(label, found["body"])
    return quotes


def disagreement(box, language, live, quoted):
    """None where the live text is the quoted one; else what differs, the
    box named and how to remake its picture."""
    if live == quoted:
        return None
    where = f"```text box={box.name} language={language}"
    if quoted is None:
        said = f"{LAUNCHER_PAGE.name} quotes no text for it (a block opening {where}); the box reads:\n" \
               + live.quoted()
    else:
        diff = difflib.unified_diff(quoted.quoted().splitlines(), live.quoted().splitlines(),
                                    f"quoted in {LAUNCHER_PAGE.name} ({where})", "shown by setup.exe", lineterm="")
        said = "its text differs from the quote:\n" + "\n".join(diff)
    return (f"box {box.name} ({box.what}), {language}: {said}\n"
            f"Once the quote says what the box should say, remake its picture "
            f"{box.picture(language).relative_to(ROOT)} with {REMAKE}.")
