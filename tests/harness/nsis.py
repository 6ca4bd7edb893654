"""Real installers for the end-to-end cases, made at test time by Debian's
makensis (package nsis) from the scripts in tests/fixture/nsis/, for the
build's architecture: x86-unicode for the shipped 32-bit build, amd64-unicode
for the 64-bit twin.

An installer is kept in its tree's build folder (tests/fixture/nsis/ there,
beside the fixtures it carries) under a name
made of its inputs' digest, so that it is made again only when a script, the
program it carries or the target has changed, and never lands in the
checkout.
"""

import hashlib
import subprocess
from pathlib import Path

from harness.wine_session import ROOT

SCRIPTS = ROOT / "tests" / "fixture" / "nsis"
TARGETS = {"i686": "x86-unicode", "x86_64": "amd64-unicode"}


class NsisError(Exception):
    """An installer that could not be made, with a one-line reason."""


def nsis_installer(folder, build, script, program):
    """tests/fixture/nsis/SCRIPT.nsi made into an installer for `build`
    (i686 or x86_64) in `folder`, carrying `program` as the sorvel.exe it
    installs. Returns its path."""
    target = TARGETS[build]
    digest = hashlib.sha256(target.encode())
    for path in (*sorted(SCRIPTS.glob("*.ns[ih]")), Path(program)):
        digest.update(path.name.encode() + b"\0" + path.read_bytes())
    folder = Path(folder)
    installer = folder / f"{script}-{digest.hexdigest()[:16]}.exe"
    if installer.is_file():
        return installer
    folder.mkdir(parents=True, exist_ok=True)
    log = folder / f"{script}.log"
    # Made under a name of its own and moved into place whole, so that an
    # interrupted run leaves no half-written installer under the digest.
    partial = installer.with_suffix(".partial")
    with open(log, "wb") as out:
        try:
            status = subprocess.run(["makensis", "-V2", f"-XTarget {target}", f"-DOUTFILE={partial}",
                                     f"-DPROGRAM={program}", str(SCRIPTS / f"{script}.nsi")],
                                    stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT).returncode
        except OSError as error:
            raise NsisError(f"makensis cannot run ({error.strerror}): scripts/install_deps.sh test "
                            "installs it") from None
    if status or not partial.is_file():
        raise NsisError(f"makensis could not make {script}.nsi for {target} (see {log})")
    for stale in folder.glob(f"{script}-*.exe"):
        stale.unlink()
    partial.rename(installer)
    return installer
