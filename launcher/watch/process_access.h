// Opening a process of the installer's tree to follow it, and reading its
// times and the clock they are measured by.
#pragma once

#include <cstdint>

#include "platform/windows_api.h"

// The process `processId`, opened to be waited on and asked for its exit code
// and times; null when it cannot be. The limited query right is granted
// across elevation; systems before Vista know only the full one.
HANDLE OpenProcessToWatch(DWORD processId);

// What opening a process a look listed came to.
enum class Opening : std::uint8_t {
  Opened,
  Gone,     // ended since the look: nothing left to follow
  Refused,  // running, and the system won't let the launcher in
};
Opening OpenListedProcess(DWORD processId, HANDLE* process);

// Whether `process` has ended; a handle that can't be waited on says no.
bool ProcessHasEnded(HANDLE process);

// When `process` started and ended (0 while it runs), in the system's
// 100 ns units.
bool ReadProcessTimes(HANDLE process, std::uint64_t* startedAt, std::uint64_t* endedAt);

// The system's clock, in the units of the processes' times. Read before a
// look, a process that started before this reading existed when the look
// was taken: the id the look listed was its own.
std::uint64_t SystemClockNow();
