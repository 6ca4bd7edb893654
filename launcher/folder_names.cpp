#include "launcher/folder_names.h"

#include "launcher/installer_choice.h"
#include "platform/bounded_text.h"

namespace {

constexpr WCHAR Backslash = WIDE_TEXT('\\');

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

}  // namespace

bool LongFormOf(const WCHAR* path, WCHAR* longForm, std::size_t capacity) {
  const std::size_t length = BoundedTextLength(path, PathBufferUnits);
  if (length == 0 || length >= capacity || length >= PathBufferUnits) {
    return false;
  }
  // `longForm` may be `path`: the rest is taken from a copy.
  WCHAR given[PathBufferUnits];
  WCHAR head[PathBufferUnits];
  for (std::size_t index = 0; index <= length; ++index) {
    given[index] = path[index];
    head[index] = path[index];
  }
  // The system names only what exists: a file not there yet (an installer
  // missing beside a launcher) gets the long form of its nearest folder that
  // is, and the rest as given. A head without a backslash ("C:") would name
  // a drive's current folder: the walk stops before it.
  std::size_t firstBackslash = 0;
  while (firstBackslash < length && given[firstBackslash] != Backslash) {
    ++firstBackslash;
  }
  std::size_t cut = length;
  while (cut > firstBackslash) {
    head[cut] = WCHAR{};
    const DWORD reported = GetLongPathNameW(head, longForm, static_cast<DWORD>(capacity));
    if (reported != 0 && reported < capacity && reported + (length - cut) < capacity) {
      for (std::size_t index = cut; index <= length; ++index) {
        longForm[reported + index - cut] = given[index];
      }
      return true;
    }
    do {
      --cut;
    } while (cut > firstBackslash && given[cut] != Backslash);
  }
  for (std::size_t index = 0; index <= length; ++index) {
    longForm[index] = given[index];
  }
  return true;
}

bool LongTemporaryFolder(WCHAR* folder, std::size_t capacity) {
  const DWORD length = GetTempPathW(static_cast<DWORD>(capacity), folder);
  return length != 0 && length < capacity && LongFormOf(folder, folder, capacity);
}

bool LiesInFolder(const WCHAR* path, const WCHAR* folder) {
  std::size_t length = BoundedTextLength(folder, PathBufferUnits);
  while (length > 0 && folder[length - 1] == Backslash) {
    --length;
  }
  const std::size_t pathLength = BoundedTextLength(path, PathBufferUnits);
  // The folder, a backslash, and at least one unit of a name inside it.
  return length != 0 && pathLength > length + 1 && path[length] == Backslash &&
         SameFolded(path, folder, length);
}

bool SameFileName(const WCHAR* first, const WCHAR* second) {
  const std::size_t length = BoundedTextLength(first, PathBufferUnits);
  return length == BoundedTextLength(second, PathBufferUnits) && SameFolded(first, second, length);
}
