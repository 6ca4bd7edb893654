"""Every box of the launcher's own says what docs/launcher.md quotes it as
saying, in English and in Japanese: its caption, its message and its
buttons, read from the live box under Wine, with the launcher's folder read
as the one the pictures show. A box that reads otherwise fails, naming the
box and the script that remakes its picture. And the page shows each box's
picture in both languages, each with alt text (no Wine needed for that)."""

import re

import pytest

from harness.boxes import BOXES, LANGUAGES, LAUNCHER_PAGE, REMAKE, QuoteError, disagreement, doc_quotes, \
    showing, shown_text

CASES = [pytest.param(box, language, id=f"{box.name}-{language}") for box in BOXES for language in LANGUAGES]
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


@pytest.fixture(scope="module")
def quotes():
    try:
        return doc_quotes()
    except QuoteError as error:
        pytest.fail(str(error), pytrace=False)


@pytest.mark.parametrize("box, language", CASES)
def test_box_reads_as_quoted(case, quotes, box, language):
    with showing(case, box, language) as (launch, folder):
        shown = case.read_shown_box(launch)
        problem = disagreement(box, language, shown_text(shown, folder, box.pictured_folder()),
                               quotes.get((box.name, language)))
        # Answered first, so that a case that fails leaves no box behind.
        case.press_in_box(launch, box.answer, shown.caption)
        launch.wait()
        launch.expect_not_killed()
    if problem:
        case.fail(problem)
    launch.expect_starts(0, f"after {box.name} was answered")


@pytest.mark.parametrize("box, language", CASES)
def test_page_shows_box(quotes, box, language):
    page = LAUNCHER_PAGE.read_text(encoding="utf-8")
    picture = box.picture(language)
    problems = []
    if (box.name, language) not in quotes:
        problems.append(f"quotes no text for it (a block opening ```text box={box.name} language={language})")
    shown = re.findall(rf"!\[([^\]]*)\]\(images/{re.escape(picture.name)}\)", page)
    if not shown:
        problems.append(f"shows no picture images/{picture.name}")
    elif not all(alt.strip() for alt in shown):
        problems.append(f"shows images/{picture.name} without alt text")
    if not picture.is_file() or not picture.read_bytes().startswith(PNG_SIGNATURE):
        problems.append(f"{picture} is no PNG")
    if problems:
        pytest.fail(f"{LAUNCHER_PAGE.name}, box {box.name} ({box.what}), {language}: {'; '.join(problems)} "
                    f"({REMAKE} makes its picture)", pytrace=False)


def test_page_quotes_no_other_box(quotes):
    known = {(box.name, language) for box in BOXES for language in LANGUAGES}
    stray = sorted(set(quotes) - known)
    if stray:
        pytest.fail(f"{LAUNCHER_PAGE.name} quotes boxes the launcher has no case for: {stray}", pytrace=False)
