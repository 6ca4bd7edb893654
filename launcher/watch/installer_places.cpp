#include "launcher/watch/installer_places.h"

#include "launcher/watch/folder_names.h"
#include "platform/bounded_text.h"
#include "platform/library_search.h"

namespace {

constexpr WCHAR Backslash = WIDE_TEXT('\\');
constexpr WCHAR SystemTemporaryFolder[] = WIDE_TEXT("Temp\\");
constexpr WCHAR NewerSystemTemporaryFolder[] = WIDE_TEXT("SystemTemp\\");
constexpr WCHAR NativeWindowsInstaller[] = WIDE_TEXT("System32\\msiexec.exe");
constexpr WCHAR WindowsInstallerOn64Bit[] = WIDE_TEXT("SysWOW64\\msiexec.exe");
// The program's path as Windows names it to programs, not the device form.
constexpr DWORD Win32PathFormat = 0;

using QueryImageNameCall = decltype(&::QueryFullProcessImageNameW);

// The folders programs are installed to: the profile and its application
// data, local (per-user installs under Programs, and programs of their own
// folder) and roaming; the program files folders, native and 32-bit; and
// the machine's application data.
constexpr const WCHAR* ProgramFolderVariables[] = {
    WIDE_TEXT("USERPROFILE"),  WIDE_TEXT("LOCALAPPDATA"),      WIDE_TEXT("APPDATA"),
    WIDE_TEXT("ProgramFiles"), WIDE_TEXT("ProgramFiles(x86)"), WIDE_TEXT("ProgramW6432"),
    WIDE_TEXT("ProgramData"),  WIDE_TEXT("ALLUSERSPROFILE")};

// `head` (`headLength` units, ending in a backslash) followed by `tail`, in
// the one form names are compared in, into `out`; false when it doesn't fit.
template <std::size_t TailUnits>
bool Joined(const WCHAR* head, std::size_t headLength, const WCHAR (&tail)[TailUnits], WCHAR* out) {
  if (headLength + TailUnits > PathBufferUnits) {
    return false;
  }
  for (std::size_t index = 0; index < headLength; ++index) {
    out[index] = head[index];
  }
  for (std::size_t index = 0; index < TailUnits; ++index) {
    out[headLength + index] = tail[index];
  }
  return ComparableFormOf(out, out, PathBufferUnits);
}

// The system's own folder (%SystemRoot%, shared by every session), ending in
// a backslash; its length, 0 when it can't be had.
std::size_t WindowsFolder(WCHAR* folder) {
  const UINT length = GetSystemWindowsDirectoryW(folder, PathBufferUnits);
  if (length == 0 || length + 1 >= PathBufferUnits) {
    return 0;
  }
  if (folder[length - 1] == Backslash) {
    return length;
  }
  folder[length] = Backslash;
  folder[length + 1] = WCHAR{};
  return length + 1;
}

// The folder of `installerPath`, up to and including its last backslash, in
// the one form names are compared in.
bool InstallerFolder(const WCHAR* installerPath, WCHAR* folder) {
  const std::size_t length = BoundedTextLength(installerPath, PathBufferUnits);
  std::size_t end = length;
  while (end > 0 && installerPath[end - 1] != Backslash) {
    --end;
  }
  if (end == 0 || length >= PathBufferUnits) {
    return false;
  }
  for (std::size_t index = 0; index < end; ++index) {
    folder[index] = installerPath[index];
  }
  folder[end] = WCHAR{};
  return ComparableFormOf(folder, folder, PathBufferUnits);
}

// The program `process` runs, as the system names it, into `given`
// (PathBufferUnits); its length, 0 when it can't be read.
std::size_t ProgramNameOf(HANDLE process, WCHAR* given) {
  // Looked up, not imported: systems before Vista lack it.
  const auto queryImageName = FindLibraryCall<QueryImageNameCall>(
      GetModuleHandleA("kernel32.dll"), "QueryFullProcessImageNameW");
  DWORD length = PathBufferUnits;
  if (queryImageName == nullptr || queryImageName(process, Win32PathFormat, given, &length) == FALSE ||
      length >= PathBufferUnits) {
    return 0;
  }
  given[length] = WCHAR{};
  return length;
}

// Where the program named `given` (as the system names it) lies.
ProgramPlace PlaceOfName(const WCHAR* given, const InstallerPlaces& places) {
  WCHAR program[ComparableNameUnits];
  if (!ComparableFormOf(given, program, ComparableNameUnits)) {
    return ProgramPlace::Unknown;
  }
  for (std::size_t index = 0; index < places.folderCount; ++index) {
    if (LiesInFolder(program, places.folders[index])) {
      return ProgramPlace::Installers;
    }
  }
  for (std::size_t index = 0; index < places.windowsInstallerCount; ++index) {
    if (SameFileName(program, places.windowsInstallers[index])) {
      return ProgramPlace::Installers;
    }
  }
  return ProgramPlace::Elsewhere;
}

// Whether `folder` (in the one form) is `other`, or holds it; false where
// `other` (`length` units as the system reported it, any form) can't be had.
bool IsOrHolds(const WCHAR* folder, WCHAR* other, DWORD length) {
  return length != 0 && length < PathBufferUnits && ComparableFormOf(other, other, PathBufferUnits) &&
         (SameFileName(folder, other) || LiesInFolder(other, folder));
}

// GetTempPathW takes TMP, TEMP, the profile and the Windows folder, the first
// that is set, and never checks it. A temporary folder at a drive's root, or
// that is or holds a folder programs are installed to (the profile, its
// application data with per-user installs under AppData\Local\Programs, a
// program files folder, the machine's application data) or the Windows
// folder, would take in the installed program: it counts as none of the
// installer's places.
bool TemporaryFolderStandsApart(const WCHAR* temporary) {
  if (IsRootFolder(temporary)) {
    return false;
  }
  WCHAR other[PathBufferUnits] = {};
  bool takesIn = false;
  for (const WCHAR* name : ProgramFolderVariables) {
    takesIn = takesIn || IsOrHolds(temporary, other, GetEnvironmentVariableW(name, other, PathBufferUnits));
  }
  // The user's own Windows folder on a terminal server, and the system's.
  return !takesIn && !IsOrHolds(temporary, other, GetWindowsDirectoryW(other, PathBufferUnits)) &&
         !IsOrHolds(temporary, other, GetSystemWindowsDirectoryW(other, PathBufferUnits));
}

// The user's temporary folder in the one form, where it stands apart from
// installed programs.
bool UsersTemporaryFolder(WCHAR* folder) {
  WCHAR given[PathBufferUnits];
  const DWORD length = GetTempPathW(PathBufferUnits, given);
  // A root as given, too: a mapped drive may map a folder of a share
  // ("Z:\" for "\\fs1\users\user"), whose share form is no root.
  return length != 0 && length < PathBufferUnits && !IsRootFolder(given) &&
         ComparableFormOf(given, folder, PathBufferUnits) && TemporaryFolderStandsApart(folder);
}

}  // namespace

void FindInstallerPlaces(const WCHAR* installerPath, InstallerPlaces* places) {
  places->folderCount = 0;
  places->windowsInstallerCount = 0;
  if (UsersTemporaryFolder(places->folders[0])) {
    ++places->folderCount;
  }
  if (InstallerFolder(installerPath, places->folders[places->folderCount])) {
    ++places->folderCount;
  }
  WCHAR windows[PathBufferUnits];
  const std::size_t windowsLength = WindowsFolder(windows);
  if (windowsLength == 0) {
    return;
  }
  if (Joined(windows, windowsLength, SystemTemporaryFolder, places->folders[places->folderCount])) {
    ++places->folderCount;
  }
  if (Joined(windows, windowsLength, NewerSystemTemporaryFolder,
             places->folders[places->folderCount])) {
    ++places->folderCount;
  }
  if (Joined(windows, windowsLength, NativeWindowsInstaller, places->windowsInstallers[0])) {
    ++places->windowsInstallerCount;
  }
  if (Joined(windows, windowsLength, WindowsInstallerOn64Bit,
             places->windowsInstallers[places->windowsInstallerCount])) {
    ++places->windowsInstallerCount;
  }
}

ProgramPlace ProgramPlaces::Of(HANDLE process) {
  WCHAR given[PathBufferUnits];
  const std::size_t length = ProgramNameOf(process, given);
  if (length == 0) {
    return ProgramPlace::Unknown;
  }
  for (std::size_t index = 0; index < count_; ++index) {
    // With its NUL: a name is never taken for a longer one it begins.
    if (SameUnits(names_[index], given, length + 1)) {
      return found_[index];
    }
  }
  const ProgramPlace place = PlaceOfName(given, places_);
  // A name that couldn't be put in the one form is asked about again.
  if (place != ProgramPlace::Unknown) {
    std::size_t slot = count_;
    if (count_ < RememberedProgramCapacity) {
      ++count_;
    } else {
      slot = oldest_;
      oldest_ = (oldest_ + 1) % RememberedProgramCapacity;
    }
    std::size_t used = 0;
    AppendBounded(given, PathBufferUnits, names_[slot], &used, PathBufferUnits);
    found_[slot] = place;
  }
  return place;
}
