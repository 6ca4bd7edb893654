// Starting a program through the shell's elevation prompt, for an installer
// that Windows refuses to start from an unelevated launcher.
#pragma once

#include "platform/windows_api.h"

// Asks the shell to start `path` elevated ("runas"), with no parameters and
// the launcher's current folder. True when the program was started; then
// `*process` holds its handle, or null when the shell handed none over. False,
// with `*process` null, when the user declined the prompt or the shell could
// not start it. shell32 and ole32 are loaded from the system folder, and only
// here, so no other run pays for them.
bool StartElevatedThroughShell(const char* path, HANDLE* process);
