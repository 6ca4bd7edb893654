"""What the end-to-end cases and the release tests share: the Windows trees
they take their programs from, the Wine session, scratch folders, and the
rule that a skipped test has failed.

A scratch folder lies under build/test-work/ and is named after its test; it
is removed once its tests pass and kept when one fails, to look at.
"""

import contextlib
import os
import re
import shutil
import tempfile
from pathlib import Path

import pytest

from harness.wine_case import Case, Programs, keep_desktop
from harness.wine_session import ROOT, Build, Session, SessionError, build_tree, choose_build, \
    interrupted_by_termination

SCRATCH_ROOT = ROOT / "build" / "test-work"
KEEP_SCRATCH = pytest.StashKey[bool]()
# Ctrl-C, or SIGTERM in a Wine session: said before the fixtures are torn
# down, so that they neither wait for what the interrupt ended nor throw away
# what the interrupted test left.
interrupted = False


def pytest_keyboard_interrupt(excinfo):
    global interrupted
    interrupted = True


@pytest.hookimpl(tryfirst=True)
def pytest_collection_modifyitems(items):
    # Before -m selects by it.
    for item in items:
        if "wine_session" in item.fixturenames:
            item.add_marker(pytest.mark.wine)


def _skipped_fails(report):
    # A case that cannot run here proves nothing, so it fails: "skipped"
    # would read as nothing wrong.
    if report.skipped and not hasattr(report, "wasxfail"):
        reason = report.longrepr[2] if isinstance(report.longrepr, tuple) else report.longrepr
        report.outcome = "failed"
        report.longrepr = f"skipped, which counts as a failure: {reason}"


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    _skipped_fails((yield).get_result())


@pytest.hookimpl(hookwrapper=True)
def pytest_make_collect_report(collector):
    _skipped_fails((yield).get_result())


def announce(config, line):
    """A line in pytest's own output, whatever it captures."""
    capture = config.pluginmanager.getplugin("capturemanager")
    with capture.global_and_fixture_disabled():
        config.pluginmanager.getplugin("terminalreporter").write_line(line)


def remove_tree(path):
    # Tests leave read-only files and folders behind.
    for folder, dirs, files in os.walk(path):
        for name in dirs + files:
            entry = os.path.join(folder, name)
            if not os.path.islink(entry):
                os.chmod(entry, 0o700)
    shutil.rmtree(path)


@contextlib.contextmanager
def scratch_folder(request, root=SCRATCH_ROOT):
    """A fresh folder named after the test or module that asked, kept if a
    test failed while it was in use."""
    failed_before = request.session.testsfailed
    root.mkdir(parents=True, exist_ok=True)
    name = re.sub(r"[^A-Za-z0-9._-]+", "-", request.node.name).strip("-")
    path = Path(tempfile.mkdtemp(prefix=f"{name}.", dir=root)).resolve()
    os.chmod(path, 0o755)
    yield path
    if request.session.testsfailed == failed_before and not request.node.stash.get(KEEP_SCRATCH, False) \
            and not interrupted:
        remove_tree(path)


@pytest.fixture
def scratch(request):
    with scratch_folder(request) as path:
        yield path


@pytest.fixture
def open_scratch(request):
    """A scratch folder that any user can enter, for a test that runs a
    program as another user: it lies in the system's temporary folder, since
    the checkout may lie where nobody else may go (a home folder of mode
    700)."""
    with scratch_folder(request, Path(tempfile.gettempdir()) / "sorvel-test-work") as path:
        path.parent.chmod(0o755)
        yield path


@pytest.fixture(scope="module")
def module_scratch(request):
    with scratch_folder(request) as path:
        yield path


@contextlib.contextmanager
def session_error_fails():
    """A session that can't be had fails what needs it, with the reason."""
    try:
        yield
    except SessionError as error:
        raise pytest.fail.Exception(str(error), pytrace=False) from None


@pytest.fixture(scope="session")
def wine_build(pytestconfig):
    """The build this machine runs under Wine, said in one line, and its tree,
    built (or E2E_TREE, taken as built)."""
    with session_error_fails():
        name, reason = choose_build()
        announce(pytestconfig, f"end-to-end: {reason}")
        # A tree built already, as for a machine too slow to build in.
        prebuilt = os.environ.get("E2E_TREE")
        return Build(name, reason, Path(prebuilt) if prebuilt else build_tree(name))


@pytest.fixture(scope="session")
def wine_programs(wine_build, pytestconfig):
    """The programs the cases run; E2E_SETUP_EXE names another launcher to
    test than the tree's (of the same build)."""
    setup = os.environ.get("E2E_SETUP_EXE")
    if setup:
        announce(pytestconfig, f"end-to-end: launcher under test {setup} (E2E_SETUP_EXE)")
    return Programs.of_tree(wine_build.tree, setup)


@pytest.fixture(scope="session")
def wine_session(wine_build, wine_programs, pytestconfig):
    """A private X server and the Wine prefix under build/e2e-session (or
    E2E_SESSION_DIR), with a desktop kept up, stopped again on every way
    out: pass, failure, Ctrl-C or SIGTERM."""
    state = os.environ.get("E2E_SESSION_DIR") or ROOT / "build" / "e2e-session"
    with session_error_fails(), interrupted_by_termination(), \
            Session(state, wine_build.name) as session:
        keeper = keep_desktop(session, wine_programs)
        announce(pytestconfig, f"wine session up (prefix boot {session.boot_ms} ms; {session.pace})")
        try:
            yield session
        finally:
            # The session's end takes it with the server; it is waited for
            # there.
            session.on_stop(keeper)


@pytest.fixture
def case(wine_session, wine_programs, scratch, request):
    case = Case(wine_session, wine_programs, scratch)
    yield case
    if interrupted:
        return
    try:
        case.settle()
    except BaseException:
        request.node.stash[KEEP_SCRATCH] = True
        raise


@pytest.fixture(scope="session")
def shipped_programs():
    """The shipped 32-bit setup.exe and the fixtures of its tree, for what
    needs no Wine."""
    with session_error_fails():
        return Programs.of_tree(build_tree("i686"))
