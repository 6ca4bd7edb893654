// Paths on mapped network drives, and on drives that subst made. A drive
// letter belongs to the session that mapped it: an elevated session has none of the user's, and the system
// names the program of a process started from the share in the share's own
// form. The UNC form, "\\server\share\...", names the same file everywhere.
#pragma once

#include <cstddef>

#include "platform/windows_api.h"

// Whether `path` lies on a mapped network drive ("Z:\...") whose UNC form
// the network provider can tell, and that form fits `capacity` units with
// its NUL; it is then in `universal`, which is otherwise left as it was.
// mpr is loaded for this only, from the system folder, and only for a path
// on a network drive.
bool UniversalFormOf(const WCHAR* path, WCHAR* universal, std::size_t capacity);

// Whether `path` lies on a drive that subst made ("S:\..."), which also
// belongs to the session that made it, and the path with the folder the
// drive stands for in place of its letter ("C:\Media\...", or a share's
// "\\server\share\...") fits `capacity` units with its NUL; it is then in
// `folderForm`, which otherwise holds nothing of use. `path` ends in a NUL.
bool SubstFormOf(const WCHAR* path, WCHAR* folderForm, std::size_t capacity);
