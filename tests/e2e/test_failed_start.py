"""A failed start is told in one box, captioned "Sorvel", that names the
installer and the system's reason, in English or Japanese, with OK alone;
after OK the launcher ends at once with the system's error as its status,
and nothing was started."""

import re

import pytest

ENGLISH_SENTENCE = "The Sorvel 3.0 installer could not be started."
JAPANESE_SENTENCE = "Sorvel 3.0 のインストーラーを起動できませんでした。"


@pytest.mark.parametrize("locale, language, fault, sentence, code", [
    # Wine, as Windows, answers "path not found" (3) for a file in a folder
    # that isn't there.
    pytest.param("en_US.UTF-8", "English", "missing", ENGLISH_SENTENCE, 3, id="missing-installer-english"),
    pytest.param("ja_JP.UTF-8", "Japanese", "missing", JAPANESE_SENTENCE, 3, id="missing-installer-japanese"),
    pytest.param("en_US.UTF-8", "English", "not-a-program", ENGLISH_SENTENCE, 193, id="not-a-program"),
])
def test_failed_start(case, locale, language, fault, sentence, code):
    if fault == "missing":
        # The other language stays, so falling back to it counts as starting
        # something.
        disc = case.lay_disc("Japanese" if language == "English" else "English")
    else:
        disc = case.lay_disc(language)
        (disc / language / "setup.exe").write_text("not a program\n")
    launch = case.start(disc, locale)

    texts = case.read_box(launch)
    path = case.windows_path(disc / language / "setup.exe")
    head = f"{sentence}\n\n{path}\n\n"
    message = "\n".join(text for text in texts if sentence in text)
    if not message.startswith(head):
        launch.fail(f"the box did not name {path} after [{sentence}]: {texts}")
    reason = message[len(head):]
    if not re.fullmatch(rf".+ \(error {code}\)|.+（エラー {code}）", reason, re.S):
        launch.fail(f"the box gave no reason for error {code}: [{reason}]")
    buttons = [text for text in texts if sentence not in text]
    if buttons != ["OK"]:
        launch.fail(f"the box offers {buttons}, expected OK alone")
    if not launch.running():
        launch.fail("the launcher ended while its box was still up")

    pressed = case.press_in_box(launch, "Return")
    launch.wait()
    launch.expect_not_killed()
    if launch.rc != code:
        launch.fail(f"launcher exited with status {launch.rc}, expected {code} (see {launch.out})")
    launch.expect_ended_within(pressed, "after OK")
    launch.expect_starts(0)
