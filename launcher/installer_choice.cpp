#include "launcher/installer_choice.h"

#include "platform/bounded_text.h"

namespace {

constexpr WCHAR BackslashUnit = WIDE_TEXT('\\');

template <std::size_t Units>
constexpr std::size_t UnitsWithTerminator(const WCHAR (& /*text*/)[Units]) {
  return Units;
}

// Index just after the last backslash among the first `length` units, or 0
// when there is none. In UTF-16 a backslash unit is never part of another
// character, so the first one met from the end is the folder's last.
std::size_t CompositionPoint(const WCHAR* path, std::size_t length) {
  for (std::size_t index = length; index > 0; --index) {
    if (path[index - 1] == BackslashUnit) {
      return index;
    }
  }
  return 0;
}

SetupProgramPath NoPath(DWORD error) {
  SetupProgramPath path = {};
  path.error = error;
  return path;
}

}  // namespace

bool ThreadSpeaksJapanese() {
  return (GetThreadLocale() & PrimaryLanguageMask) == JapanesePrimaryLanguage;
}

SetupProgramPath ChooseSetupProgram() {
  SetupProgramPath path = {};
  const DWORD reported = GetModuleFileNameW(nullptr, path.text, PathBufferUnits);
  if (reported == 0) {
    const DWORD error = GetLastError();
    return NoPath(error != 0 ? error : ERROR_BAD_PATHNAME);
  }
  // A full buffer means the path was cut short, and a cut path names some
  // other folder.
  if (reported >= PathBufferUnits) {
    return NoPath(ERROR_INSUFFICIENT_BUFFER);
  }

  // Up to the first NUL, whatever the count said.
  const std::size_t point =
      CompositionPoint(path.text, BoundedTextLength(path.text, static_cast<std::size_t>(reported)));
  // Without a backslash there is no folder to start from; a bare relative
  // sub-path would resolve against whatever the current directory is.
  if (point == 0) {
    return NoPath(ERROR_BAD_PATHNAME);
  }
  const bool japanese = ThreadSpeaksJapanese();
  const WCHAR* subpath = japanese ? JapaneseSetupSubpath : EnglishSetupSubpath;
  const std::size_t subpathUnits = japanese ? UnitsWithTerminator(JapaneseSetupSubpath)
                                            : UnitsWithTerminator(EnglishSetupSubpath);
  if (point + subpathUnits > PathBufferUnits) {
    return NoPath(ERROR_FILENAME_EXCED_RANGE);
  }
  for (std::size_t index = 0; index < subpathUnits; ++index) {
    path.text[point + index] = subpath[index];
  }
  return path;
}
