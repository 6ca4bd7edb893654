// Starting the installer: directly, in a job of the launcher's, or through
// the shell's elevation prompt when it asks for administrator rights.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/windows_api.h"

// The installer is started through 260-unit buffers, the classic path limit.
constexpr std::size_t StartPathBufferUnits = 260;
constexpr std::size_t MaxStartPathLength = StartPathBufferUnits - 1;
// The most CreateProcessW takes for a command line, its NUL included.
constexpr std::size_t CommandLineBufferUnits = 32767;

constexpr std::int64_t SetupProgramNotStarted = -1;
// The error of a failed start that the system left without a code.
constexpr DWORD UnnamedStartFailure = 1;
// Started through the shell, which hands over the process but not its id.
constexpr std::int64_t SetupProgramIdUnknown = 0;

struct SetupStart {
  // The process id; SetupProgramIdUnknown for a start through the shell, or
  // SetupProgramNotStarted.
  std::int64_t processId;
  // The process handle, which the caller closes; null when nothing was
  // started, or when the shell handed none over.
  HANDLE process;
  // The job the installer was started in, which the caller closes; null
  // where it could not join one (the shell's start among them).
  HANDLE job;
  // Why nothing was started, as a system error code; 0 when started.
  DWORD error;
};

// Starts the program at `path` (UTF-16) with `arguments` (UTF-16, as typed;
// empty for none) after its path, and returns at once. Nothing is started
// when nothing exists there, the path is empty or longer than
// MaxStartPathLength units, the command line would be longer than
// CommandLineBufferUnits can hold (both ERROR_FILENAME_EXCED_RANGE, the
// system's own answer to a command line too long), or the start failed. The
// installer joins a job of the launcher's before it runs, so that every
// process it starts joins too; where it can't, it runs without. A program
// that needs elevation is started through the shell's prompt instead, with
// the same arguments; a declined prompt gives ERROR_CANCELLED.
SetupStart StartSetupProgram(const WCHAR* path, const WCHAR* arguments);
