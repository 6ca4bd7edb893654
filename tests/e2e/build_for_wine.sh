#!/usr/bin/env bash
# Builds the Windows tree whose programs the run-time tests run under Wine,
# for the E2E_BUILD that wine_session_choose_build chose, and prints its
# folder:
#   i686    build/windows, whose setup.exe is the shipped out/setup.exe
#   x86_64  build/windows-x86_64, the 64-bit twin of the same sources with
#           its own fixtures; it never leaves build/ and is never shipped
set -euo pipefail
root=$(CDPATH='' cd -- "$(dirname -- "$0")/../.." && pwd)
case "${E2E_BUILD:-}" in
  i686)
    "$root/scripts/build.sh" >/dev/null
    tree=$root/build/windows
    ;;
  x86_64)
    tree=$root/build/windows-x86_64
    cmake -S "$root" -B "$tree" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-x86_64.cmake" \
      -DCMAKE_BUILD_TYPE=MinSizeRel >/dev/null
    ;;
  *)
    echo "build_for_wine.sh: E2E_BUILD='${E2E_BUILD:-}'; source tests/e2e/wine_session.sh and run wine_session_choose_build first" >&2
    exit 2
    ;;
esac
cmake --build "$tree" -j "$(nproc)" >/dev/null
echo "$tree"
