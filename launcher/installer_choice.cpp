#include "launcher/installer_choice.h"

#include "launcher/text.h"

namespace {

constexpr char16_t BackslashUnit = u'\\';
constexpr unsigned LowByteMask = 0xFFU;

// Narrowing writes every composed unit back as one byte.
static_assert(WidePathBufferUnits <= PathBufferSize, "composed path must fit the 8-bit buffer");

template <std::size_t Units>
constexpr std::size_t UnitsWithTerminator(const char16_t (& /*text*/)[Units]) {
  return Units;
}

const char16_t* SubpathForLocale(LCID locale, std::size_t* unitsWithTerminator) {
  if ((locale & PrimaryLanguageMask) == JapanesePrimaryLanguage) {
    *unitsWithTerminator = UnitsWithTerminator(JapaneseSetupSubpath);
    return JapaneseSetupSubpath;
  }
  *unitsWithTerminator = UnitsWithTerminator(EnglishSetupSubpath);
  return EnglishSetupSubpath;
}

// Index just after the last backslash among the first `length` units, or 0
// when there is none. The search runs backwards so that a 0x5C trail byte of
// a double-byte character in the folder part is never reached: the backslash
// before the launcher's own file name comes first.
std::size_t CompositionPoint(const char16_t* wide, std::size_t length) {
  for (std::size_t index = length; index > 0; --index) {
    if (wide[index - 1] == BackslashUnit) {
      return index;
    }
  }
  return 0;
}

}  // namespace

SetupProgramPath ChooseSetupProgram() {
  SetupProgramPath path = {};
  char16_t wide[WidePathBufferUnits] = {};

  const DWORD reported = GetModuleFileNameA(nullptr, path.text, PathBufferSize);
  // A zero result is a failure; a full buffer means the path was cut short,
  // and a cut path names some other folder.
  if (reported == 0 || reported >= PathBufferSize) {
    path.text[0] = '\0';
    return path;
  }
  const std::size_t length = BoundedTextLength(path.text, reported);

  // One unit per byte, no code-page conversion: double-byte characters
  // become two units and come back unchanged when narrowed.
  for (std::size_t index = 0; index < length; ++index) {
    wide[index] = static_cast<unsigned char>(path.text[index]);
  }

  const std::size_t point = CompositionPoint(wide, length);
  std::size_t subpathUnits = 0;
  const char16_t* subpath = SubpathForLocale(GetThreadLocale(), &subpathUnits);
  // Without a backslash there is no folder to start from; a bare relative
  // sub-path would resolve against whatever the current directory is.
  if (point == 0 || point + subpathUnits > WidePathBufferUnits) {
    path.text[0] = '\0';
    return path;
  }
  for (std::size_t index = 0; index < subpathUnits; ++index) {
    wide[point + index] = subpath[index];
  }

  const std::size_t composedUnits = point + subpathUnits;
  for (std::size_t index = 0; index < composedUnits; ++index) {
    path.text[index] = static_cast<char>(wide[index] & LowByteMask);
  }
  return path;
}
