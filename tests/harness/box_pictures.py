"""Pictures of the launcher's own boxes for docs/launcher.md: each box of
harness/boxes.py in English and in Japanese, shown by the real setup.exe
under Wine in a private X server, its window alone taken with xwd and
written as docs/images/BOX-LANGUAGE.png. scripts/make_box_pictures.sh runs
it (from tests/):

    python3 -m harness.box_pictures [--box NAME]... [--out DIR] [--state DIR]

Before it takes a picture it reads the box from inside Wine and holds it to
the text docs/launcher.md quotes for it, as e2e/test_boxes.py does: a
picture is only written of a box that says what the page says. The build is
the one the end-to-end cases run here (harness/wine_session.py chooses and
says which). The session, its prefix (kept in build/box-pictures/ between
runs) and its X server stop on every way out: an end, a failure, Ctrl-C or
SIGTERM.

A Japanese system is made as a user has one: the launcher runs under
LC_ALL=ja_JP.UTF-8, which gives it the Japanese thread locale and code page
932, and Wine then draws dialogs in "MS UI Gothic", which it lacks. Left to
itself it falls back on the first font it knows with Japanese glyphs, IPA's
fixed-width Gothic, in which the boxes' texts run wide and an underscore is
cut off; the prefix names IPA's proportional Gothic in its place (Wine's
font Replacements). Wine, as the session runs it here, finds none of its
own fonts (Tahoma, the dialog font of every other system, and Marlett,
which draws a caption's close button) where fonts-wine puts them, so they
are copied into the prefix's Fonts folder; without Marlett the close button
shows an "r".
"""

import argparse
import shutil
import sys
from pathlib import Path

import pytest

from harness.boxes import BOXES, LANGUAGES, LAUNCHER_PAGE, PICTURED_USER, PICTURES, QuoteError, \
    disagreement, doc_quotes, showing, shown_text
from harness.wine_case import Case, Programs, fail
from harness.wine_session import ROOT, Session, SessionError, build_tree, choose_build, call, \
    interrupted_by_termination

WINE_FONTS = Path("/usr/share/wine/fonts")
# fonts-ipafont-gothic's proportional face, as MS UI Gothic is proportional.
JAPANESE_FONT = "IPAPGothic"
JAPANESE_DIALOG_FONT = "MS UI Gothic"
REPLACEMENTS_KEY = "HKCU\\Software\\Wine\\Fonts\\Replacements"


def give_fonts(session):
    """Wine's own fonts in the prefix, and the Japanese font in the place of
    the dialog font Wine asks for on a Japanese system."""
    fonts = session.prefix / "drive_c" / "windows" / "Fonts"
    fonts.mkdir(parents=True, exist_ok=True)
    for font in sorted(WINE_FONTS.glob("*.ttf")):
        shutil.copyfile(font, fonts / font.name)
    command = ["wine", "reg", "add", REPLACEMENTS_KEY, "/v", JAPANESE_DIALOG_FONT, "/d", JAPANESE_FONT, "/f"]
    if session.run(command, "fonts.log"):
        raise SessionError(f"{' '.join(command)} failed (see {session.dir / 'fonts.log'})")


def map_drive(session, letter, folder):
    """The prefix's drive LETTER as `folder`, a unix path."""
    link = session.prefix / "dosdevices" / f"{letter.lower()}:"
    if link.is_symlink() or link.exists():
        link.unlink()
    link.symlink_to(folder)


def capture(session, window, picture, scratch):
    """The X window alone, as a PNG: xwd, then netpbm."""
    steps = ((["xwd", "-silent", "-id", window], "window.xwd"), (["xwdtopnm", "window.xwd"], "window.pnm"),
             (["pnmtopng", "-compression", "9", "window.pnm"], "window.png"))
    with open(scratch / "capture.log", "wb") as log:
        for command, made in steps:
            with open(scratch / made, "wb") as out:
                if call(command, session.env, 30, out, log, cwd=scratch):
                    fail(f"{' '.join(command)} failed (see {scratch / 'capture.log'})")
    picture.parent.mkdir(parents=True, exist_ok=True)
    shutil.move(scratch / "window.png", picture)


def picture_of(session, programs, quotes, box, language, out, work):
    """Brings the box up in the language and, if it says what its quote
    says, takes its picture. Returns what differs, or None."""
    scratch = work / f"{box.name}-{language}"
    if scratch.exists():
        shutil.rmtree(scratch)
    scratch.mkdir(parents=True)
    disc_root = scratch / "D"
    disc_root.mkdir()
    map_drive(session, "D", disc_root)
    case = Case(session, programs, scratch)
    try:
        with showing(case, box, language, disc_root) as (launch, folder):
            if folder != box.pictured_folder():
                launch.fail(f"the launcher ran from {folder}, expected {box.pictured_folder()} for the picture")
            shown = case.read_shown_box(launch)
            problem = disagreement(box, language, shown_text(shown, folder, folder),
                                   quotes.get((box.name, language)))
            if not problem:
                capture(session, case.box_window(launch, shown.caption), out / box.picture(language).name,
                        scratch)
            case.press_in_box(launch, box.answer, shown.caption)
            launch.wait()
        launch.expect_starts(0, f"after {box.name} was answered")
        case.settle()
    finally:
        (session.prefix / "dosdevices" / "d:").unlink(missing_ok=True)
    shutil.rmtree(scratch)
    return problem


def make_pictures(out, state, names):
    """The pictures of the boxes named (of every box, for none); returns
    how many of those boxes differ from their quotes."""
    name, reason = choose_build()
    print(f"box pictures: {reason}", flush=True)
    programs = Programs.of_tree(build_tree(name))
    quotes = doc_quotes()
    session = Session(state, name)
    # The profile's name shows in the ZIP box's path: the same for everyone.
    session.env.update(USER=PICTURED_USER, LOGNAME=PICTURED_USER)
    problems = 0
    with session:
        give_fonts(session)
        for box in (box for box in BOXES if not names or box.name in names):
            for language in LANGUAGES:
                problem = picture_of(session, programs, quotes, box, language, out, state / "work")
                if problem:
                    problems += 1
                    print(f"no picture: {problem}\n", flush=True)
                else:
                    print(f"{out / box.picture(language).name}: {box.what}, {language}", flush=True)
    return problems


def main(argv):
    parser = argparse.ArgumentParser(prog="make_box_pictures.sh",
                                     description="Pictures of the launcher's boxes for docs/launcher.md.")
    parser.add_argument("--out", type=Path, default=PICTURES, help="folder the PNGs go to")
    parser.add_argument("--state", type=Path, default=ROOT / "build" / "box-pictures",
                        help="folder that keeps the prefix, the logs and the work")
    parser.add_argument("--box", action="append", default=[], choices=[box.name for box in BOXES],
                        help="only this box (again for more)")
    args = parser.parse_args(argv)
    try:
        with interrupted_by_termination():
            problems = make_pictures(args.out.resolve(), args.state.resolve(), args.box)
    except (SessionError, QuoteError) as error:
        print(f"make_box_pictures: {error}", file=sys.stderr)
        return 1
    except pytest.fail.Exception as error:
        print(f"make_box_pictures: {error}", file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        print("make_box_pictures: interrupted; the session is stopped", file=sys.stderr)
        return 130
    if problems:
        print(f"make_box_pictures: {problems} box(es) differ from {LAUNCHER_PAGE.relative_to(ROOT)}: "
              "no picture made of them", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
