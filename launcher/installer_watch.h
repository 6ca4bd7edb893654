// Starting the installer and watching for its window to come and go.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/windows_api.h"

constexpr char SetupWindowTitle[] = "Sorvel 3.0 Setup";
constexpr DWORD SetupWindowPollMs = 200;
constexpr std::size_t WindowTitleBufferSize = 4096;

// The installer is started through 260-byte buffers, the classic path limit.
constexpr std::size_t StartPathBufferSize = 260;
constexpr std::size_t MaxStartPathLength = StartPathBufferSize - 1;

// How long to keep looking for the window once the installer's own process
// has ended without one: long enough for an installer that hands over to a
// second process, short enough that a launcher whose installer died does not
// linger unseen for ever.
constexpr DWORD HandoverGraceMs = 45000;
constexpr unsigned HandoverGracePolls = HandoverGraceMs / SetupWindowPollMs;

constexpr std::int64_t SetupProgramNotStarted = -1;
// Started through the shell, which hands over the process but not its id.
constexpr std::int64_t SetupProgramIdUnknown = 0;

// Whether the last complete enumeration met a window titled SetupWindowTitle.
// Set by SetupWindowEnumProc; WaitForSetupWindow clears it before each
// enumeration and reads it after.
extern bool SetupWindowFound;

// Starts the program at `path` and returns at once with its process id, or
// SetupProgramNotStarted when nothing exists there, the path is empty or
// longer than MaxStartPathLength, or the start failed. A program that needs
// elevation is started through the shell's prompt instead, which gives
// SetupProgramIdUnknown, or SetupProgramNotStarted when the prompt was
// declined. On success `*process` receives the process handle (null only when
// the shell handed none over), which the caller closes; otherwise null.
std::int64_t StartSetupProgram(const char* path, HANDLE* process);

// Returns once a window titled SetupWindowTitle has been seen and then found
// absent at a later poll, or when `installer` has ended and no such window has
// appeared within HandoverGraceMs.
void WaitForSetupWindow(HANDLE installer);

BOOL CALLBACK SetupWindowEnumProc(HWND window, LPARAM parameter);
