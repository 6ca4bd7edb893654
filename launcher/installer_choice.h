// Which installer to run: the language's sub-folder beside the launcher.
#pragma once

#include <cstddef>

#include "platform/windows_api.h"

constexpr std::size_t PathBufferSize = 1024;
constexpr std::size_t WidePathBufferUnits = 1024;

// The file name of the launcher is replaced by one of these.
constexpr char16_t EnglishSetupSubpath[] = u"English\\setup.exe";
constexpr char16_t JapaneseSetupSubpath[] = u"Japanese\\setup.exe";

constexpr LCID PrimaryLanguageMask = 0x3FF;
constexpr LCID JapanesePrimaryLanguage = 0x11;

struct SetupProgramPath {
  // 8-bit text in the system code page; empty when no installer path could be
  // composed (no own path, no backslash in it, or no room for the sub-path).
  char text[PathBufferSize];
};

// The installer's full path: the launcher's own folder followed by the
// sub-path for the calling thread's primary language.
SetupProgramPath ChooseSetupProgram();
