#!/usr/bin/env bash
# Checks what the built setup.exe carries, as Windows' loader will read it:
#
#   check_setup_image.sh SETUP_EXE
#
# - imports from KERNEL32, USER32 and ADVAPI32 only: known DLLs, which the
#   loader takes from the system folder whatever lies beside the program;
# - the loader's hardening flags: DYNAMIC_BASE with its relocations kept,
#   NX_COMPAT, and NO_SEH;
# - the two icon groups the shell shows;
# - one manifest, id 1, that asks to run as the invoker, for common controls
#   6, for per-monitor DPI awareness, names Windows Vista to 11, and declares
#   nothing else.
#
# Prints one "ok" line, or one "FAIL: reason" line per fault and exits 1.
set -uo pipefail
setup_exe=${1:?usage: check_setup_image.sh SETUP_EXE}
objdump=${OBJDUMP:-i686-w64-mingw32-objdump}
windres=${WINDRES:-i686-w64-mingw32-windres}

faults=0
fault() {
  echo "FAIL: $*"
  faults=$((faults + 1))
}

headers=$("$objdump" -p "$setup_exe") || { echo "FAIL: $objdump cannot read $setup_exe"; exit 1; }

imports=$(sed -n 's/^\s*DLL Name: //p' <<<"$headers" | tr 'a-z' 'A-Z' | sort | tr '\n' ' ')
[[ "$imports" == "ADVAPI32.DLL KERNEL32.DLL USER32.DLL " ]] ||
  fault "imports from [$imports], not only KERNEL32, USER32 and ADVAPI32"

# IMAGE_DLLCHARACTERISTICS_* and IMAGE_FILE_RELOCS_STRIPPED.
dll_characteristics=$((16#$(sed -n 's/^DllCharacteristics\s*//p' <<<"$headers")))
characteristics=$(($(sed -n 's/^Characteristics\s*//p' <<<"$headers")))
for flag in DYNAMIC_BASE:0x40 NX_COMPAT:0x100 NO_SEH:0x400; do
  ((dll_characteristics & ${flag#*:})) || fault "no ${flag%%:*} in DllCharacteristics"
done
((characteristics & 0x1)) && fault "relocations stripped: a random base can't be applied"
grep -qE 'Base Relocation Directory \[\.reloc\]' <<<"$headers" &&
  ! grep -qE '^Entry 5 00000000 00000000' <<<"$headers" ||
  fault "no base relocation directory"

resources=$("$windres" -i "$setup_exe" -O rc 2>/dev/null) || fault "$windres cannot read the resources"
for group in 1000 1001; do
  grep -qE "^$group 14 " <<<"$resources" || fault "no icon group $group"
done

(($(grep -cE '^[0-9]+ 24 ' <<<"$resources") == 1)) && grep -qE '^1 24 ' <<<"$resources" ||
  fault "not exactly one manifest, id 1"
# windres writes the manifest as quoted lines with doubled quotes.
manifest=$(sed -n '/^1 24 /,/^END/p' <<<"$resources" | sed -n 's/^ *"\(.*\)"$/\1/p' |
  sed 's/""/"/g; s/\\n$//')
grep -qF '<requestedExecutionLevel level="asInvoker" uiAccess="false"/>' <<<"$manifest" ||
  fault "the manifest does not ask to run as the invoker"
grep -qE '<assemblyIdentity type="win32" name="Microsoft.Windows.Common-Controls" version="6.0.0.0"' <<<"$manifest" &&
  grep -qF 'publicKeyToken="6595b64144ccf1df"' <<<"$manifest" ||
  fault "the manifest does not ask for common controls 6"
grep -qF '>true/pm</dpiAware>' <<<"$manifest" &&
  grep -qF '>PerMonitorV2, PerMonitor</dpiAwareness>' <<<"$manifest" ||
  fault "the manifest does not declare per-monitor DPI awareness"
# Vista, 7, 8, 8.1, and 10 and 11.
for os in e2011457-1546-43c5-a5fe-008deee3d3f0 35138b9a-5d96-4fbd-8e2d-a2440225f93a \
  4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38 1f676c76-80e1-4239-95bb-83d0f6d0da78 \
  8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a; do
  grep -qF "<supportedOS Id=\"{$os}\"/>" <<<"$manifest" || fault "the manifest does not name OS {$os}"
done
elements=$(grep -oE '<[A-Za-z]+' <<<"$manifest" | LC_ALL=C sort -u | tr '\n' ' ')
[[ "$elements" == "<application <assembly <assemblyIdentity <compatibility <dependency <dependentAssembly <dpiAware <dpiAwareness <requestedExecutionLevel <requestedPrivileges <security <supportedOS <trustInfo <windowsSettings " ]] ||
  fault "the manifest declares something unexpected: $elements"

((faults == 0)) || exit 1
printf 'ok: imports %s; DllCharacteristics 0x%04x\n' "$imports" "$dll_characteristics"
