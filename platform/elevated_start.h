// Starting a program through the shell's elevation prompt, for an installer
// that Windows refuses to start from an unelevated launcher.
#pragma once

#include "platform/windows_api.h"

// Asks the shell to start `path` (UTF-16) elevated ("runas"), with
// `parameters` (UTF-16, as typed; none when empty) and the launcher's
// current folder; the path and the folder on a mapped
// network drive in its UNC form, since the elevated session has no such
// drive letter. Returns whether the program was started; then `*process`
// holds its handle, or null when the shell handed none over. Otherwise
// `*process` is null and `*error` holds the shell's error, which may be 0
// when the shell named none: ERROR_CANCELLED when the user declined the
// prompt, and ERROR_ELEVATION_REQUIRED when the system has no shell start to
// ask. shell32 and ole32 are loaded from the system folder, and only here, so
// no other run pays for them.
bool StartElevatedThroughShell(const WCHAR* path, const WCHAR* parameters, HANDLE* process,
                               DWORD* error);
