#include "launcher/deployment.h"

#include <algorithm>
#include <iterator>

#include "launcher/version_gate.h"
#include "platform/command_line.h"

namespace {

// GetVersion's low byte; Vista is 6.
constexpr DWORD MajorVersionMask = 0xFF;
constexpr DWORD FirstVersionWithServicesApart = 6;
constexpr DWORD ServicesSession = 0;

constexpr WCHAR Slash = WIDE_TEXT('/');
constexpr WCHAR Hyphen = WIDE_TEXT('-');
constexpr WCHAR CaseBit = 0x20;

WCHAR FoldedAscii(WCHAR unit) {
  return unit >= WIDE_TEXT('A') && unit <= WIDE_TEXT('Z') ? static_cast<WCHAR>(unit | CaseBit)
                                                          : unit;
}

// Whether `word` spells `ascii`, letter for letter, or in any case.
bool Spells(const WCHAR* word, const char* ascii, bool anyCase) {
  std::size_t index = 0;
  for (; ascii[index] != '\0'; ++index) {
    const auto expected = static_cast<WCHAR>(static_cast<unsigned char>(ascii[index]));
    const WCHAR unit = word[index];
    if (anyCase ? FoldedAscii(unit) != FoldedAscii(expected) : unit != expected) {
      return false;
    }
  }
  return word[index] == WCHAR{};
}

bool IsQuietSwitch(const WCHAR* word) {
  // cppcheck takes the caller's filled, 16-unit buffer for an empty one.
  // cppcheck-suppress ctuArrayIndex
  if (word[0] != Slash && word[0] != Hyphen) {
    return false;
  }
  return std::any_of(std::begin(QuietSwitches), std::end(QuietSwitches),
                     [word](const char* quiet) { return Spells(word + 1, quiet, true); });
}

bool WindowStationVisible() {
  HWINSTA station = GetProcessWindowStation();
  USEROBJECTFLAGS flags = {};
  DWORD needed = 0;
  if (station == nullptr ||
      GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, &needed) == FALSE) {
    return true;
  }
  return (flags.dwFlags & WSF_VISIBLE) != 0;
}

// Since Vista, services (and agents running as SYSTEM, whose window
// station may well call itself visible) have session 0 to themselves, and
// no user sees its desktop. Before Vista, session 0 was the console user's.
// Where the session can't be asked, somebody is taken to be there.
bool RunsInServicesSession() {
  if ((GetVersion() & MajorVersionMask) < FirstVersionWithServicesApart) {
    return false;
  }
  DWORD session = 0;
  return ProcessIdToSessionId(GetCurrentProcessId(), &session) != FALSE &&
         session == ServicesSession;
}

}  // namespace

LauncherArguments ReadLauncherArguments(const WCHAR* commandLine) {
  const WCHAR* arguments = ArgumentsOf(commandLine);
  WCHAR first[SwitchBufferUnits] = {};
  bool whole = false;
  const WCHAR* rest = NextArgument(arguments, first, SwitchBufferUnits, &whole);
  const bool automaticStart = whole && Spells(first, AutorunSwitch, false);
  return {automaticStart ? rest : arguments, automaticStart};
}

bool RunsUnattended(const WCHAR* arguments) {
  if (!WindowStationVisible() || RunsInServicesSession()) {
    return true;
  }
  WCHAR word[SwitchBufferUnits] = {};
  bool whole = false;
  const WCHAR* cursor = arguments;
  while (*cursor != WCHAR{}) {
    cursor = NextArgument(cursor, word, SwitchBufferUnits, &whole);
    if (whole && IsQuietSwitch(word)) {
      return true;
    }
  }
  return false;
}
