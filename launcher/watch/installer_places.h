// Where the installer's own programs run from. While no window has come the
// launcher waits for the processes of the installer's tree that run one of
// these, never for the rest: an installer hands over to a copy of itself in
// the temporary folder (or one running as SYSTEM, in the system's), runs
// from its disc folder, or has the Windows Installer do the work, while the
// program it installed (or a tray agent, an updater, a browser on the release
// notes) runs from where it was installed. Neither a window nor timing tells
// the two apart: a copy and an installed program both start just before
// their parent ends, and tray agents show no window.
#pragma once

#include <cstddef>
#include <cstdint>

#include "launcher/installer_choice.h"
#include "platform/windows_api.h"

// The user's temporary folder, the system's two (%SystemRoot%\Temp and
// %SystemRoot%\SystemTemp) and the installer's own folder.
constexpr std::size_t InstallerFolderCapacity = 4;
// msiexec.exe in the system folder, native and the 32-bit one on a 64-bit
// system.
constexpr std::size_t WindowsInstallerCapacity = 2;

struct InstallerPlaces {
  // Each in its long form, with or without its last backslash.
  WCHAR folders[InstallerFolderCapacity][PathBufferUnits];
  std::size_t folderCount;
  WCHAR windowsInstallers[WindowsInstallerCapacity][PathBufferUnits];
  std::size_t windowsInstallerCount;
};

// The places for the installer at `installerPath` (UTF-16); a place the
// system can't name is left out.
void FindInstallerPlaces(const WCHAR* installerPath, InstallerPlaces* places);

// What the program a process runs tells of it.
enum class ProgramPlace : std::uint8_t {
  // It lies in one of the places' folders or below, or is one of their
  // Windows Installers.
  Installers,
  Elsewhere,
  // It can't be read: the system lacks the call (before Vista), refuses, or
  // can't name it yet (Wine, for a process just made).
  Unknown,
};
// Programs judged lately, by the name the system gave them.
constexpr std::size_t RememberedProgramCapacity = 4;

// Where the programs processes run lie, each program judged once: an
// installer's helpers run a few programs again and again, and putting a
// name in the one form it is compared in asks the file system about every
// folder on its way.
class ProgramPlaces {
 public:
  explicit ProgramPlaces(const InstallerPlaces& places) : places_(places) {}
  // Where the program `process` runs lies. The launcher waits only for
  // Installers: never on a program it can't see.
  ProgramPlace Of(HANDLE process);

 private:
  const InstallerPlaces& places_;
  WCHAR names_[RememberedProgramCapacity][PathBufferUnits] = {};
  ProgramPlace found_[RememberedProgramCapacity] = {};
  std::size_t count_ = 0;
  // The one to give up next, once every place is taken.
  std::size_t oldest_ = 0;
};
