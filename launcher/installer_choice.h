// Which installer to run: the language's sub-folder beside the launcher.
#pragma once

#include <cstddef>

#include "platform/windows_api.h"

// Paths are UTF-16 from the system to the start: a folder named outside the
// system code page (a Polish or Cyrillic user name on an English system)
// survives no detour through 8-bit text.
constexpr std::size_t PathBufferUnits = 1024;

// The file name of the launcher is replaced by one of these.
constexpr WCHAR EnglishSetupSubpath[] = WIDE_TEXT("English\\setup.exe");
constexpr WCHAR JapaneseSetupSubpath[] = WIDE_TEXT("Japanese\\setup.exe");

constexpr LCID PrimaryLanguageMask = 0x3FF;
constexpr LCID JapanesePrimaryLanguage = 0x11;

struct SetupProgramPath {
  // UTF-16, NUL-terminated; empty when no installer path could be composed.
  WCHAR text[PathBufferUnits];
  // Why not, as a system error code: the own path failed or was cut short,
  // held no backslash, or left no room for the sub-path. 0 with a path.
  DWORD error;
};

// Whether the calling thread's primary language is Japanese: the installer
// and every word the launcher says follow it.
bool ThreadSpeaksJapanese();

// The installer's full path: the launcher's own folder followed by the
// sub-path for the calling thread's primary language.
SetupProgramPath ChooseSetupProgram();
