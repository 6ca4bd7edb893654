// Where the launcher lets the system look for libraries it loads by name.
//
// setup.exe is run from download folders, where any web page can leave a
// file, and often elevated. Windows looks for a library that is not a known
// DLL in the program's own folder first, so a uxtheme.dll left beside the
// launcher would run inside it with its rights. These two calls keep every
// library the launcher loads, or that the system loads on its behalf, to the
// system folder.
#pragma once

#include "platform/windows_api.h"

// Must be the process's first act, before anything that can load a library:
// limits loading by name to the system folder for the rest of the run. Where
// the system cannot do that (Windows 7 without its 2011 loader update, and
// older), drops the current folder from the search and loads, by full
// system-folder path, the libraries a windowed process otherwise pulls in by
// name later, so that those later loads find them already loaded.
void RestrictLibrarySearch();

// Loads `name` (a bare file name such as "shell32.dll") by its full path in
// the system folder, and its dependencies from there too; null when it
// cannot.
HMODULE LoadSystemLibrary(const char* name);

// Loads the libraries that showing a themed box brings into the process by
// name, from the system folder, so that those loads find them loaded and
// search no folder. Called before every box; they stay loaded for the run.
void PreloadBoxLibraries();

// The call `name` of the loaded library `module`, as the type `Call`; null
// when either is missing. Calls that may be missing from the running system
// are looked up, not imported: an import that isn't there stops the program
// from starting at all.
template <typename Call>
Call FindLibraryCall(HMODULE module, const char* name) {
  if (module == nullptr) {
    return nullptr;
  }
  // The detour through a plain function pointer is the sanctioned way from
  // the system's generic procedure type to the call's real one.
  return reinterpret_cast<Call>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}
