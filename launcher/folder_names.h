// File names compared as Windows compares them: in any case, a folder as a
// whole name (C:\Temp never takes in C:\Temp2\...), and both sides in their
// long form, since a path may come in 8.3 form (C:\Users\MICHA~1\...) from
// one source and long from another.
#pragma once

#include <cstddef>

#include "platform/windows_api.h"

// `path` (at most PathBufferUnits units with its NUL) in its long form,
// NUL-terminated in `longForm` (`capacity` units; may be `path` itself):
// where it does not exist, its nearest folder that does in its long form and
// the rest as given; where none does, as given. False when it doesn't fit.
bool LongFormOf(const WCHAR* path, WCHAR* longForm, std::size_t capacity);

// The user's temporary folder (GetTempPathW) in its long form; false when
// it can't be had.
bool LongTemporaryFolder(WCHAR* folder, std::size_t capacity);

// Whether `path` names a file or folder inside `folder` or further below
// it; `folder` may end in a backslash or not. Neither is brought to its long
// form here.
bool LiesInFolder(const WCHAR* path, const WCHAR* folder);

// Whether the two name the same file, in any case.
bool SameFileName(const WCHAR* first, const WCHAR* second);
