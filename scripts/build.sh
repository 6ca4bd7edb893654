#!/usr/bin/env bash
# Builds setup.exe for 32-bit Windows into out/setup.exe.
set -euo pipefail
root=$(CDPATH="" cd -- "$(dirname -- "$0")/.." && pwd)
"$root/scripts/install_deps.sh" build

build="$root/build/windows"
cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" \
  -DCMAKE_BUILD_TYPE=MinSizeRel >/dev/null
cmake --build "$build" --target setup -j "$(nproc)"
mkdir -p "$root/out"
cp "$build/setup.exe" "$root/out/setup.exe"
echo "built $root/out/setup.exe ($(stat -c %s "$root/out/setup.exe") bytes)"
