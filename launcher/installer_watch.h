// Starting the installer and watching for its window to come and go.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/windows_api.h"

constexpr char SetupWindowTitle[] = "Sorvel 3.0 Setup";
constexpr DWORD SetupWindowPollMs = 200;
constexpr std::size_t WindowTitleBufferSize = 4096;

// The installer is started through 260-unit buffers, the classic path limit.
constexpr std::size_t StartPathBufferUnits = 260;
constexpr std::size_t MaxStartPathLength = StartPathBufferUnits - 1;

// How long to keep looking for the window once the installer's own process
// has ended without one: long enough for an installer that hands over to a
// second process, short enough that a launcher whose installer died does not
// linger unseen for ever.
constexpr DWORD HandoverGraceMs = 45000;
constexpr unsigned HandoverGracePolls = HandoverGraceMs / SetupWindowPollMs;

constexpr std::int64_t SetupProgramNotStarted = -1;
// The error of a failed start that the system left without a code.
constexpr DWORD UnnamedStartFailure = 1;
// Started through the shell, which hands over the process but not its id.
constexpr std::int64_t SetupProgramIdUnknown = 0;

// Whether the last complete enumeration met a window titled SetupWindowTitle.
// Set by SetupWindowEnumProc; WaitForSetupWindow clears it before each
// enumeration and reads it after.
extern bool SetupWindowFound;
// The window that set SetupWindowFound, valid only while it is set.
extern HWND SetupWindowSeen;

struct SetupStart {
  // The process id; SetupProgramIdUnknown for a start through the shell, or
  // SetupProgramNotStarted.
  std::int64_t processId;
  // The process handle, which the caller closes; null when nothing was
  // started, or when the shell handed none over.
  HANDLE process;
  // Why nothing was started, as a system error code; 0 when started.
  DWORD error;
};

// Starts the program at `path` (UTF-16) and returns at once. Nothing is
// started when nothing exists there, the path is empty or longer than
// MaxStartPathLength units (ERROR_FILENAME_EXCED_RANGE), or the start failed.
// A program that needs elevation is started through the shell's prompt
// instead; a declined prompt gives ERROR_CANCELLED.
SetupStart StartSetupProgram(const WCHAR* path);

// Returns once a window titled SetupWindowTitle has been seen and then found
// absent at a later poll, or when `installer` has ended and no such window has
// appeared within HandoverGraceMs. Returns the process that owned the window
// when it was first seen, opened to be waited on and asked for its exit code
// (after a hand-over, the second process: the one that really installs), or
// null when there was no window or its process could not be opened. The
// caller closes it.
HANDLE WaitForSetupWindow(HANDLE installer);

// The process that owns `window`, opened for waiting and for its exit code;
// null when it cannot be. Elevated installers included: the limited query
// right is granted across elevation, the full one is not.
HANDLE OpenWindowOwner(HWND window);

// One enumeration: afterwards SetupWindowFound tells whether a window titled
// SetupWindowTitle exists now, and SetupWindowSeen which.
void PollForSetupWindow();

BOOL CALLBACK SetupWindowEnumProc(HWND window, LPARAM parameter);
