#!/usr/bin/env bash
# Makes the pictures of the launcher's own boxes that docs/launcher.md shows:
# the overwrite question and each form of the failed start, in English and in
# Japanese, each taken from the real setup.exe under Wine in a private X
# server and written as docs/images/BOX-LANGUAGE.png. A box whose text
# differs from the page's quote of it gets no picture, and the command fails
# saying how. Installs what it lacks first. Not part of scripts/test.sh; the
# pictures are committed.
#
# It runs the build the end-to-end cases run here (it says which and why).
# The pictures in the tree were taken on a machine that runs no 32-bit
# programs: from the 64-bit twin of setup.exe under 64-bit Wine, which shows
# the same boxes as the shipped 32-bit file.
set -euo pipefail
root=$(CDPATH="" cd -- "$(dirname -- "$0")/.." && pwd)
unset CDPATH

"$root/scripts/install_deps.sh" pictures
# pytest from Debian's package, for /usr/bin/python3 alone: the harness
# reports its failures through it.
cd "$root/tests"
exec /usr/bin/python3 -m harness.box_pictures "$@"
