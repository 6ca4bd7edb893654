/*
 * Opens installer processes with the rights to wait on them and read their exit code and times,
 * trying the limited query right first and the full one second. Tells a listed id whose process is
 * gone from one the system refuses. Converts process times and the system clock into single 64-bit
 * counts so that they compare directly.
 */
#include "launcher/watch/process_access.h"

namespace {

constexpr BOOL NotInheritable = FALSE;
constexpr DWORD WatchAccess = SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION;
// Systems before Vista refuse the limited right they don't know.
constexpr DWORD WatchAccessBeforeVista = SYNCHRONIZE | PROCESS_QUERY_INFORMATION;
constexpr unsigned HighPartShift = 32;
constexpr DWORD NoWait = 0;

std::uint64_t Ticks(const FILETIME& time) {
  // High half above the low: high 1 and low 5 give 4294967301.
  return (std::uint64_t{time.dwHighDateTime} << HighPartShift) | time.dwLowDateTime;
}

}  // namespace

HANDLE OpenProcessToWatch(DWORD processId) {
  HANDLE process = OpenProcess(WatchAccess, NotInheritable, processId);
  if (process == nullptr) {
    // Tried only once the limited right is refused, so the full right is asked for only where
    // needed.
    process = OpenProcess(WatchAccessBeforeVista, NotInheritable, processId);
  }
  return process;
}

Opening OpenListedProcess(DWORD processId, HANDLE* process) {
  *process = OpenProcessToWatch(processId);
  if (*process != nullptr) {
    return Opening::Opened;
  }
  // The system's answer for an id that names no process any more.
  return GetLastError() == ERROR_INVALID_PARAMETER ? Opening::Gone : Opening::Refused;
}

// Only a signalled handle counts as ended: a failed wait reads as still running.
bool ProcessHasEnded(HANDLE process) { return WaitForSingleObject(process, NoWait) == WAIT_OBJECT_0; }

bool ReadProcessTimes(HANDLE process, std::uint64_t* startedAt, std::uint64_t* endedAt) {
  FILETIME started = {};
  FILETIME ended = {};
  FILETIME kernel = {};
  FILETIME user = {};
  if (GetProcessTimes(process, &started, &ended, &kernel, &user) == FALSE) {
    return false;
  }
  *startedAt = Ticks(started);
  *endedAt = Ticks(ended);
  return true;
}

std::uint64_t SystemClockNow() {
  FILETIME now = {};
  GetSystemTimeAsFileTime(&now);
  return Ticks(now);
}
