// File names compared as Windows compares them: in any case, a folder as a
// whole name (C:\Temp never takes in C:\Temp2\...), and both sides in one
// form, since one file has many names: 8.3 (C:\Users\MICHA~1\...) from one
// source and long from another, a verbatim prefix (\\?\D:\...) on the
// launcher's own path when it was started by one, a mapped drive's letter
// in the user's session where the system names the share
// (\\server\share\...) of a process started from it elevated, and a
// drive that subst made where the system names the folder it stands for.
#pragma once

#include <cstddef>

#include "launcher/installer_choice.h"
#include "platform/windows_api.h"

// Room for a name in the one form: a mapped drive's share may make it longer
// than the path of PathBufferUnits it was read as.
constexpr std::size_t ComparableNameUnits = std::size_t{2} * PathBufferUnits;

// `path` (at most PathBufferUnits units with its NUL) in the one form file
// names are compared in, NUL-terminated in `form` (`capacity` units; may be
// `path` itself): without a verbatim prefix; in its long form (where it does
// not exist, its nearest folder that does in its long form and the rest as
// given; where that would not fit, as given); on a mapped drive, in its UNC
// form where that fits; on a drive that subst made, as the folder it stands
// for where that fits. False when `path` itself doesn't fit.
bool ComparableFormOf(const WCHAR* path, WCHAR* form, std::size_t capacity);

// The user's temporary folder (GetTempPathW) in that form; false when it
// can't be had.
bool ComparableTemporaryFolder(WCHAR* folder, std::size_t capacity);

// Whether `path` names a drive's or a share's root ("C:\", "\\server\share"),
// with or without its last backslash.
bool IsRootFolder(const WCHAR* path);

// Whether `path` names a file or folder inside `folder` or further below
// it; `folder` may end in a backslash or not. Neither is brought to the one
// form here.
bool LiesInFolder(const WCHAR* path, const WCHAR* folder);

// Whether the two name the same file, in any case; either may end in a
// backslash or not.
bool SameFileName(const WCHAR* first, const WCHAR* second);
