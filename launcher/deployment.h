// Unattended deployment: what the launcher hands on to the installer, and
// whether anybody is there to answer a box. Deployment tools run setup.exe
// with the installer's own switches (setup.exe /S), often where nobody sees
// the screen (a service's session); a box there holds the deployment until
// the tool's time-out.
#pragma once

#include <cstddef>

#include "platform/windows_api.h"

// The quiet switches of the common installer engines, each taken with a
// slash or a hyphen before it, in any case, as a whole argument.
constexpr const char* QuietSwitches[] = {"S", "Q", "quiet", "qn", "passive", "silent", "verysilent"};
// An argument longer than any switch is none; room for the longest, its
// lead character, one more unit to tell a longer one, and the NUL.
constexpr std::size_t SwitchBufferUnits = 16;

// What the launcher's own command line says. The switch and what is handed
// on come from one reading of the UTF-16 line: the 8-bit line may hold a
// best-fit look-alike of what was typed (a full-width hyphen as '-'), and a
// gate that acted on it would stop for a switch the installer still gets.
struct LauncherArguments {
  // The arguments for the installer: the rest of the line after the program
  // name, as typed (quotes, doubled blanks and backslashes included),
  // without a first argument that is the automatic-start switch, which is
  // the launcher's own. Points into the line; empty when nothing is left.
  const WCHAR* forInstaller;
  // Whether the first argument was that switch: split, quotes dropped,
  // spelled exactly.
  bool automaticStart;
};

// Reads `commandLine` (UTF-16, as GetCommandLineW gives it).
LauncherArguments ReadLauncherArguments(const WCHAR* commandLine);

// Whether nobody can answer a box: the launcher's window station is not
// visible (a service's, or a deployment tool's hidden one), it runs in
// session 0 on Vista or later (the services' own), or `arguments` hold a
// quiet switch. Where the window station or the session can't be asked,
// somebody is taken to be there.
bool RunsUnattended(const WCHAR* arguments);
