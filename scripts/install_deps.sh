#!/usr/bin/env bash
# Installs, with apt-get, whatever a step of ours needs and the machine lacks.
# Usage: install_deps.sh build|test|release|vm|pictures
# Safe to run again: packages already present are left alone, and the package
# lists are fetched only when something is missing.
set -euo pipefail

build_packages=(cmake make g++-mingw-w64-i686 binutils-mingw-w64-i686)
# Wine in both halves: the 32-bit one runs the shipped setup.exe where the
# kernel runs 32-bit code; the 64-bit one and the x86_64 cross compiler run
# its 64-bit twin where it doesn't (tests/harness/wine_session.py chooses).
# nsis builds real installers for the end-to-end cases of a quiet install
# (tests/fixture/nsis/), in either build's architecture.
test_packages=(g++ libgtest-dev clang clang-tidy libclang-rt-14-dev cppcheck valgrind
  wine wine32:i386 wine64 g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64
  xvfb xauth xdotool locales python3-pytest nsis)
# The disc image, its signature and, for the tests, a throwaway certificate.
release_packages=(xorriso osslsigncode openssl)
# Where the kernel runs no 32-bit code, a small machine under emulation with
# Debian's kernel, which does, runs the shipped 32-bit setup.exe
# (tests/vm/run_in_vm.sh).
vm_packages=(qemu-system-x86 linux-image-amd64 busybox-static kmod)
# The pictures of the launcher's boxes (scripts/make_box_pictures.sh): xwd
# takes a window from the X server, netpbm turns it into a PNG, and a
# Japanese font gives Wine the glyphs its own fonts lack.
picture_packages=(x11-apps netpbm fonts-wine fonts-ipafont-gothic)

case "${1:-}" in
  build) wanted=("${build_packages[@]}") ;;
  test) wanted=("${build_packages[@]}" "${test_packages[@]}" "${release_packages[@]}") ;;
  release) wanted=("${release_packages[@]}") ;;
  vm) wanted=("${vm_packages[@]}") ;;
  # The pictures run the launcher under Wine as the end-to-end cases do.
  pictures) wanted=("${build_packages[@]}" "${test_packages[@]}" "${picture_packages[@]}") ;;
  *) echo "usage: $0 build|test|release|vm|pictures" >&2; exit 2 ;;
esac

missing=()
for package in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$package")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)
# Wine runs the 32-bit launcher only with its 32-bit half, from the i386 lists.
if printf '%s\n' "${missing[@]}" | grep -q ':i386$' &&
  ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${sudo[@]}" dpkg --add-architecture i386
fi
echo "installing: ${missing[*]}"
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
  "${missing[@]}" >/dev/null
