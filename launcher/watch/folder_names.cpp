#include "launcher/watch/folder_names.h"

#include "launcher/installer_choice.h"
#include "platform/bounded_text.h"
#include "platform/network_drives.h"

namespace {

constexpr WCHAR Backslash = WIDE_TEXT('\\');
// "\\?\" before a drive's path, "\\?\UNC\" before a share's.
constexpr WCHAR VerbatimPrefix[] = WIDE_TEXT("\\\\?\\");
constexpr WCHAR VerbatimSharePrefix[] = WIDE_TEXT("\\\\?\\UNC\\");
constexpr std::size_t VerbatimPrefixUnits = sizeof VerbatimPrefix / sizeof(WCHAR) - 1;
constexpr std::size_t VerbatimSharePrefixUnits = sizeof VerbatimSharePrefix / sizeof(WCHAR) - 1;
// The "\\" a share's path begins with, kept where the verbatim prefix goes.
constexpr std::size_t ShareLeadUnits = 2;

// Whether the first `length` units of the two are the same in any case.
bool SameFolded(const WCHAR* first, const WCHAR* second, std::size_t length) {
  for (std::size_t index = 0; index < length; ++index) {
    WCHAR pair[2] = {first[index], second[index]};
    // One unit at a time: no buffer to copy either text into.
    CharUpperBuffW(&pair[0], 1);
    CharUpperBuffW(&pair[1], 1);
    if (pair[0] != pair[1]) {
      return false;
    }
  }
  return true;
}

bool StartsWith(const WCHAR* text, const WCHAR* prefix, std::size_t prefixLength) {
  return BoundedTextLength(text, prefixLength) == prefixLength && SameFolded(text, prefix, prefixLength);
}

std::size_t LengthWithoutLastBackslashes(const WCHAR* path) {
  std::size_t length = BoundedTextLength(path, PathBufferUnits);
  while (length > 0 && path[length - 1] == Backslash) {
    --length;
  }
  return length;
}

// Where the part of `path` that names its root ends: the backslash after
// "C:", or after "\\server\share"; `length` where there is none.
std::size_t RootEnd(const WCHAR* path, std::size_t length) {
  std::size_t end = 0;
  if (length >= ShareLeadUnits && path[0] == Backslash && path[1] == Backslash) {
    // Past the server's name, then the share's.
    end = ShareLeadUnits;
    for (int names = 0; names < 2 && end < length; ++names) {
      while (end < length && path[end] != Backslash) {
        ++end;
      }
      if (names == 0 && end < length) {
        ++end;
      }
    }
    return end;
  }
  while (end < length && path[end] != Backslash) {
    ++end;
  }
  return end;
}

// `path` without its verbatim prefix, NUL-terminated in `plain`
// (PathBufferUnits units): "\\?\D:\x" as "D:\x", "\\?\UNC\server\x" as
// "\\server\x".
void WithoutVerbatimPrefix(const WCHAR* path, std::size_t length, WCHAR* plain) {
  std::size_t from = 0;
  std::size_t to = 0;
  if (StartsWith(path, VerbatimSharePrefix, VerbatimSharePrefixUnits)) {
    from = VerbatimSharePrefixUnits;
    plain[to++] = Backslash;
    plain[to++] = Backslash;
  } else if (StartsWith(path, VerbatimPrefix, VerbatimPrefixUnits)) {
    from = VerbatimPrefixUnits;
  }
  while (from <= length) {
    plain[to++] = path[from++];
  }
}

// `given` (`length` units) in its long form, into `longForm`; see
// ComparableFormOf.
void LongFormOf(const WCHAR* given, std::size_t length, WCHAR* longForm, std::size_t capacity) {
  // The system names only what exists: a file not there yet (an installer
  // missing beside a launcher) gets the long form of its nearest folder that
  // is, and the rest as given. The walk stops before the root: "C:" alone
  // would name a drive's current folder.
  WCHAR head[PathBufferUnits] = {};
  for (std::size_t index = 0; index <= length; ++index) {
    head[index] = given[index];
  }
  const std::size_t rootEnd = RootEnd(given, length);
  std::size_t cut = length;
  while (cut > rootEnd) {
    head[cut] = WCHAR{};
    const DWORD reported = GetLongPathNameW(head, longForm, static_cast<DWORD>(capacity));
    if (reported != 0 && reported < capacity && reported + (length - cut) < capacity) {
      for (std::size_t index = cut; index <= length; ++index) {
        longForm[reported + index - cut] = given[index];
      }
      return;
    }
    // It exists, but its long form would not fit: a shorter head would give
    // a name half long and half short, which matches neither form.
    if (reported != 0) {
      break;
    }
    do {
      --cut;
    } while (cut > rootEnd && given[cut] != Backslash);
  }
  for (std::size_t index = 0; index <= length; ++index) {
    longForm[index] = given[index];
  }
}

}  // namespace

bool ComparableFormOf(const WCHAR* path, WCHAR* form, std::size_t capacity) {
  const std::size_t length = BoundedTextLength(path, PathBufferUnits);
  if (length == 0 || length >= capacity || length >= PathBufferUnits) {
    return false;
  }
  // `form` may be `path`: the rest is taken from a copy.
  WCHAR plain[PathBufferUnits] = {};
  WithoutVerbatimPrefix(path, length, plain);
  const std::size_t plainLength = BoundedTextLength(plain, PathBufferUnits);
  WCHAR longForm[PathBufferUnits] = {};
  LongFormOf(plain, plainLength, longForm, PathBufferUnits);
  // The system names a process's program by the folder a subst drive
  // stands for, and a mapped drive's by its share.
  if (UniversalFormOf(longForm, form, capacity) || SubstFormOf(longForm, form, capacity)) {
    return true;
  }
  const std::size_t longLength = BoundedTextLength(longForm, PathBufferUnits);
  if (longLength >= capacity) {
    return false;
  }
  for (std::size_t index = 0; index <= longLength; ++index) {
    form[index] = longForm[index];
  }
  return true;
}

bool ComparableTemporaryFolder(WCHAR* folder, std::size_t capacity) {
  const DWORD length = GetTempPathW(static_cast<DWORD>(capacity), folder);
  return length != 0 && length < capacity && ComparableFormOf(folder, folder, capacity);
}

bool IsRootFolder(const WCHAR* path) {
  const std::size_t length = LengthWithoutLastBackslashes(path);
  return length != 0 && RootEnd(path, length) == length;
}

bool LiesInFolder(const WCHAR* path, const WCHAR* folder) {
  const std::size_t length = LengthWithoutLastBackslashes(folder);
  const std::size_t pathLength = BoundedTextLength(path, PathBufferUnits);
  // The folder, a backslash, and at least one unit of a name inside it.
  return length != 0 && pathLength > length + 1 && path[length] == Backslash &&
         SameFolded(path, folder, length);
}

bool SameFileName(const WCHAR* first, const WCHAR* second) {
  const std::size_t length = LengthWithoutLastBackslashes(first);
  return length == LengthWithoutLastBackslashes(second) && SameFolded(first, second, length);
}
