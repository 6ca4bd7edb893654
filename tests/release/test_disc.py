"""scripts/make_disc.sh over two distinct fixture installers: the folder's
layout and bytes, autorun.inf to the byte, the image's Joliet and Rock Ridge
trees and volume id, the files the image gives back, the same image from a
second run that differs in everything but the inputs' bytes, and
SOURCE_DATE_EPOCH on every date."""

import os
import time

import pytest

from harness.release import entries, fail_in, files, image_extract, image_listing, image_tree, image_volume, \
    make_disc, make_installers, release_env
from harness.wine_session import wait_until

AUTORUN = b"[autorun]\r\nopen=setup.exe -autorun\r\nicon=setup.exe,0\r\nlabel=Sorvel 3.0\r\n"
EPOCH = 1234567890


@pytest.fixture(scope="module")
def work(module_scratch, shipped_programs):
    make_installers(module_scratch, shipped_programs.fake_installer)
    return module_scratch


def run_ok(work, name, *args, **settings):
    """make_disc.sh from inside work/NAME, which must end well and quietly."""
    folder = work / name
    folder.mkdir(parents=True, exist_ok=True)
    umask = settings.pop("umask", None)
    status, errors = make_disc(folder, *args, env=release_env(**settings), umask=umask)
    if status or errors:
        fail_in(work, f"run {name} exited {status} and said [{' | '.join(errors.splitlines()[:3])}], "
                      "expected 0 and nothing on stderr")
    return folder


@pytest.fixture(scope="module")
def first(work, shipped_programs):
    """The first run takes the defaults: relative paths, this umask and time
    zone, no SOURCE_DATE_EPOCH. Returns its folder and when it ended."""
    folder = run_ok(work, "one", "--english", "../en.exe", "--japanese", "../ja.exe", "--out", "disc",
                    "--iso", "disc.iso", SETUP_EXE=shipped_programs.setup, TZ="UTC", umask=0o022)
    return folder, time.time()


def check_files(work, root, what, setup):
    """root's files are the launcher and the installers, and autorun.inf."""
    for path, want, name in (("setup.exe", setup, "the launcher"), ("English/setup.exe", work / "en.exe",
                             "the English installer"), ("Japanese/setup.exe", work / "ja.exe", "the Japanese installer")):
        if (root / path).read_bytes() != want.read_bytes():
            fail_in(work, f"{what} {path} is not {name}")
    autorun = (root / "autorun.inf").read_bytes()
    if autorun != AUTORUN:
        fail_in(work, f"{what} autorun.inf is {autorun!r}, expected {AUTORUN!r}")


def test_disc_folder(work, first, shipped_programs):
    folder, _ = first
    disc = folder / "disc"
    layout = sorted((("d" if p.is_dir() else "f") + " " + str(p.relative_to(disc)) for p in disc.rglob("*")),
                    key=lambda line: os.fsencode(line[2:]))
    want = ["d English", "f English/setup.exe", "d Japanese", "f Japanese/setup.exe", "f autorun.inf", "f setup.exe"]
    if layout != want:
        fail_in(work, f"the disc folder holds {layout}, expected {want}")
    if entries(folder) != ["disc", "disc.iso"]:
        fail_in(work, f"beside the disc: {entries(folder)}, expected the disc and its image alone (temporary files left?)")
    check_files(work, disc, "the disc's", shipped_programs.setup)


def test_image_file_systems(work, first):
    """Joliet keeps the names' case; plain ISO 9660 names are upper case, so a
    lower-case name here shows the Joliet tree was read. Rock Ridge records
    unix modes and owners, which Joliet and plain ISO 9660 have not: fixed
    ones, whoever made the image."""
    iso = first[0] / "disc.iso"
    joliet = [line.split(" ", 3)[3] for line in image_tree(iso, "norock")]
    want = ["/", "/English", "/English/setup.exe", "/Japanese", "/Japanese/setup.exe", "/autorun.inf", "/setup.exe"]
    if joliet != want:
        fail_in(work, f"the image's Joliet tree is {joliet}, expected {want}")
    rock_ridge = image_tree(iso, "nojoliet")
    want = ["drwxr-xr-x 0 0 /", "drwxr-xr-x 0 0 /English", "-rw-r--r-- 0 0 /English/setup.exe",
            "drwxr-xr-x 0 0 /Japanese", "-rw-r--r-- 0 0 /Japanese/setup.exe", "-rw-r--r-- 0 0 /autorun.inf",
            "-rw-r--r-- 0 0 /setup.exe"]
    if rock_ridge != want:
        fail_in(work, f"the image's Rock Ridge tree is {rock_ridge}, expected {want}")
    volume_id = image_volume(iso, "Volume Id")
    if volume_id != "SORVEL30":
        fail_in(work, f"the image's volume id is {volume_id!r}, expected SORVEL30")


def test_image_gives_back_the_disc(work, first, shipped_programs):
    folder, _ = first
    image_extract(folder / "disc.iso", work / "extracted")
    check_files(work, work / "extracted", "the image's", shipped_programs.setup)
    if files(work / "extracted") != files(folder / "disc"):
        fail_in(work, "the image's files differ from the disc folder's")


def test_same_image_from_another_run(work, first, shipped_programs):
    """The second run differs in all that must not reach the image: absolute
    paths, another folder name, an existing empty output folder, installer
    copies with other dates, another umask and time zone, a later clock."""
    folder, first_ended = first
    other, inputs = work / "two" / "other name", work / "two" / "inputs"
    (other / "disc").mkdir(parents=True)
    inputs.mkdir()
    for name, date in (("en.exe", 981173106), ("ja.exe", 1323785716)):
        (inputs / name).write_bytes((work / name).read_bytes())
        os.utime(inputs / name, (date, date))
    wait_until(lambda: time.time() >= first_ended + 1.1, 2000)
    run_ok(work, "two", "--english", inputs / "en.exe", "--japanese", inputs / "ja.exe", "--out", other / "disc",
           "--iso", other / "sorvel.iso", SETUP_EXE=shipped_programs.setup, TZ="Asia/Tokyo", umask=0o077)
    if (other / "sorvel.iso").read_bytes() != (folder / "disc.iso").read_bytes():
        fail_in(work, "two runs over the same inputs gave different images")


def test_source_date_epoch_dates_the_folder(work, shipped_programs):
    """Folder only: no image appears, and every date is the epoch's."""
    folder = run_ok(work, "three", "--english", "../en.exe", "--japanese", "../ja.exe", "--out", "disc",
                    SETUP_EXE=shipped_programs.setup, SOURCE_DATE_EPOCH=EPOCH)
    if entries(folder) != ["disc"]:
        fail_in(work, f"a run without --iso left {entries(folder)}, expected the disc alone")
    dates = sorted({p.lstat().st_mtime_ns for p in [folder / "disc", *(folder / "disc").rglob("*")]})
    if dates != [EPOCH * 10**9]:
        fail_in(work, f"with SOURCE_DATE_EPOCH={EPOCH} the disc's dates are {[d / 1e9 for d in dates]}, "
                      f"expected {EPOCH} alone")


def test_source_date_epoch_dates_the_image(work, shipped_programs):
    folder = run_ok(work, "four", "--english", "../en.exe", "--japanese", "../ja.exe", "--out", "disc",
                    "--iso", "disc.iso", SETUP_EXE=shipped_programs.setup, SOURCE_DATE_EPOCH=EPOCH)
    created = image_volume(folder / "disc.iso", "Creation Time")
    if created != "2009021323313000":
        fail_in(work, f"with SOURCE_DATE_EPOCH={EPOCH} the image was created at {created!r}, "
                      "expected 2009021323313000")
    file_dates = sorted({" ".join(head[5:8]) for head, _ in
                         image_listing(folder / "disc.iso", env=dict(os.environ, TZ="UTC"))})
    if file_dates != ["Feb 13 2009"]:
        fail_in(work, f"with SOURCE_DATE_EPOCH={EPOCH} the image's files are dated {file_dates}, "
                      "expected Feb 13 2009")


@pytest.fixture(scope="module")
def plain(work, shipped_programs):
    """A plain run's image, dated EPOCH, for the odd runs to match."""
    folder = run_ok(work, "plain", "--english", "../en.exe", "--japanese", "../ja.exe", "--out", "disc",
                    "--iso", "disc.iso", SETUP_EXE=shipped_programs.setup, SOURCE_DATE_EPOCH=EPOCH)
    return (folder / "disc.iso").read_bytes()


def their_folder(folder):
    """A shared, group-sticky output folder of another user's."""
    (folder / "theirs").mkdir()
    os.chown(folder / "theirs", 65534, 65534)
    os.chmod(folder / "theirs", 0o2775)


# Odd but good inputs: (name, where to run from below the row's folder,
# --out, --iso, what to prepare, settings).
ODD = [
    pytest.param(".", "theirs", "disc.iso", their_folder, {}, id="existing-folder-of-another-user"),
    pytest.param("disc", ".", "../disc.iso", lambda f: (f / "disc").mkdir(), {}, id="out-is-the-current-folder"),
    pytest.param(".", "-p/disc", "-q.iso", lambda f: (f / "-p").mkdir(), {}, id="paths-past-a-dash"),
    pytest.param(".", "l" * 250, "l" * 250 + ".iso", None, {}, id="250-byte-names"),
    pytest.param(".", "disc", "disc.iso", None, {"CDPATH": "."}, id="cdpath-set"),
    pytest.param(".", "disc", "disc.iso", None, {"SOURCE_DATE_EPOCH": f"000{EPOCH}"}, id="epoch-with-leading-zeros"),
]


@pytest.mark.parametrize("where, out, iso, prepare, settings", ODD)
def test_odd_but_good_inputs(work, plain, shipped_programs, request, where, out, iso, prepare, settings):
    """The same image as a plain run with the same date, and the disc in
    place; an existing empty output folder is filled where it is, its owner
    and mode kept."""
    row = work / "odd" / request.node.callspec.id
    row.mkdir(parents=True)
    if prepare:
        prepare(row)
    before = (row / where / out).stat() if (row / where / out).exists() else None
    run_ok(work, f"odd/{request.node.callspec.id}/{where}", "--english", work / "en.exe", "--japanese",
           work / "ja.exe", "--out", out, "--iso", iso, SETUP_EXE=shipped_programs.setup,
           **{"SOURCE_DATE_EPOCH": EPOCH, **settings})
    if (row / where / iso).read_bytes() != plain:
        fail_in(work, f"{request.node.callspec.id}: another image than a plain run's")
    check_files(work, row / where / out, request.node.callspec.id, shipped_programs.setup)
    if before is not None:
        after = (row / where / out).stat()
        if (after.st_uid, after.st_mode) != (before.st_uid, before.st_mode):
            fail_in(work, f"the existing output folder came back with owner {after.st_uid} and mode "
                          f"{oct(after.st_mode)}, expected {before.st_uid} and {oct(before.st_mode)}")
