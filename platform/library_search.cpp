#include "platform/library_search.h"

#include <cstddef>

#include "platform/bounded_text.h"

namespace {

constexpr char KernelModuleName[] = "kernel32.dll";
constexpr char SetDefaultDllDirectoriesName[] = "SetDefaultDllDirectories";
constexpr char SetDllDirectoryName[] = "SetDllDirectoryA";
// An empty folder is the documented way to take the current folder out of
// the search without putting another one in.
constexpr char NoExtraFolder[] = "";

constexpr std::size_t SystemFolderBufferSize = 260;
// A system file name and its separator, on top of the folder.
constexpr std::size_t SystemPathBufferSize = 2 * SystemFolderBufferSize;

// Libraries that user32, advapi32 and the message box load by name once the
// process runs (the ones reported planted against other setup programs), on
// systems where the search cannot be restricted. Files missing on an older
// system are simply not loaded.
constexpr const char* WindowLibraries[] = {
    "dwmapi.dll",  "cryptbase.dll", "apphelp.dll", "userenv.dll", "propsys.dll",
    "winmm.dll",   "oleacc.dll",    "version.dll", "ntmarta.dll",
};

// What a themed box brings in by name, as a loader trace of both boxes
// shows: uxtheme draws it and delay-loads msimg32 to do so; the input method
// delay-loads ole32 (which pulls in combase and rpcrt4) once the box has the
// keyboard. A delay-load may walk the default search path, the launcher's
// own folder first, even where SetDefaultDllDirectories has restricted it
// (Wine's does); a library already loaded is found by its name before any
// folder is searched. Dependencies come first. comctl32 is not here: the
// manifest's common controls 6 come from the side-by-side store, named by
// the activation context, never by a search.
constexpr const char* BoxLibraries[] = {
    "uxtheme.dll", "rpcrt4.dll", "combase.dll", "ole32.dll", "msimg32.dll",
};

// The system headers' own types: a calling convention lost here would
// corrupt the stack on 32-bit Windows alone.
using SetDefaultDllDirectoriesCall = decltype(&::SetDefaultDllDirectories);
using SetDllDirectoryCall = decltype(&::SetDllDirectoryA);

template <typename Call>
Call FindKernelCall(const char* name) {
  return FindLibraryCall<Call>(GetModuleHandleA(KernelModuleName), name);
}

// The system folder followed by `name`; false when either is unreadable or
// the whole no longer fits.
bool ComposeSystemPath(const char* name, char* path, std::size_t capacity) {
  const UINT folderLength = GetSystemDirectoryA(path, static_cast<UINT>(SystemFolderBufferSize));
  if (folderLength == 0 || folderLength >= SystemFolderBufferSize) {
    return false;
  }
  const std::size_t nameLength = BoundedTextLength(name, capacity);
  std::size_t used = folderLength;
  if (used + 1 + nameLength + 1 > capacity) {
    return false;
  }
  path[used++] = '\\';
  for (std::size_t index = 0; index < nameLength; ++index) {
    path[used++] = name[index];
  }
  path[used] = '\0';
  return true;
}

}  // namespace

HMODULE LoadSystemLibrary(const char* name) {
  char path[SystemPathBufferSize];
  if (!ComposeSystemPath(name, path, SystemPathBufferSize)) {
    return nullptr;
  }
  // The search flags came with the same loader update as
  // SetDefaultDllDirectories, and its presence is how a program tells. Either
  // way the library's own dependencies are looked for in the system folder,
  // not beside the launcher.
  const DWORD dependencySearch =
      FindKernelCall<SetDefaultDllDirectoriesCall>(SetDefaultDllDirectoriesName) != nullptr
          ? LOAD_LIBRARY_SEARCH_SYSTEM32
          : LOAD_WITH_ALTERED_SEARCH_PATH;
  return LoadLibraryExA(path, nullptr, dependencySearch);
}

void PreloadBoxLibraries() {
  for (const char* name : BoxLibraries) {
    LoadSystemLibrary(name);
  }
}

void RestrictLibrarySearch() {
  // Every library loaded by name from here on, by us or by the system for us,
  // comes from the system folder: neither our own folder nor the current one
  // is searched.
  const auto restrictSearch =
      FindKernelCall<SetDefaultDllDirectoriesCall>(SetDefaultDllDirectoriesName);
  if (restrictSearch != nullptr && restrictSearch(LOAD_LIBRARY_SEARCH_SYSTEM32) != FALSE) {
    return;
  }
  // Keeps a library planted in the current folder (a download folder, a
  // shell's start folder) out of the search; the call is itself newer than
  // the oldest systems, so it is looked up too.
  const auto dropCurrentFolder = FindKernelCall<SetDllDirectoryCall>(SetDllDirectoryName);
  if (dropCurrentFolder != nullptr) {
    dropCurrentFolder(NoExtraFolder);
  }
  // Our own folder stays searched first on such a system; loading the
  // system's copies now means a later load by name finds them in memory and
  // never looks there. They stay loaded for the whole run on purpose.
  for (const char* name : WindowLibraries) {
    LoadSystemLibrary(name);
  }
  PreloadBoxLibraries();
}
