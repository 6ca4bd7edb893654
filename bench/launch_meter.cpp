// Starts a program, waits for it to end, and reports what it cost, as seen
// from inside Windows (or Wine), so that the figures leave out the unix-side
// start and tear-down of the wine loader:
//
//   launch_meter.exe PROGRAM [ARGUMENTS...]
//
// prints one line of key=value pairs:
//   started_ms   wall clock (unix ms) just before CreateProcess
//   ended_ms     wall clock (unix ms) when the wait on the process returned
//   exit_code    the program's exit status
//   cpu_ms       user plus kernel time the program used
//   peak_ws      peak working set in bytes, or -1 where the system won't tell
//
//   launch_meter.exe --poll-baseline MS
//
// does for MS milliseconds the least work that watching for a window every
// 200 ms can do (read every top-level window's title, then sleep), so that
// the launcher's cost while it waits can be set against it on the same
// system.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr unsigned long long FileTimeUnitsPerMs = 10000ULL;
constexpr unsigned long long UnixEpochInFileTimeMs = 11644473600000ULL;

unsigned long long ToUnits(const FILETIME& time) {
  return (static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

unsigned long long NowUnixMs() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  return ToUnits(now) / FileTimeUnitsPerMs - UnixEpochInFileTimeMs;
}

// The command line after our own program name, as Windows gave it, so that
// the measured program sees its arguments exactly as typed.
const char* ArgumentsAfterOwnName(const char* line) {
  if (*line == '"') {
    ++line;
    while (*line != '\0' && *line != '"') ++line;
    if (*line == '"') ++line;
  } else {
    while (*line != '\0' && *line != ' ' && *line != '\t') ++line;
  }
  while (*line == ' ' || *line == '\t') ++line;
  return line;
}

BOOL CALLBACK ReadTitle(HWND window, LPARAM) {
  char title[4096];
  GetWindowTextA(window, title, sizeof title);
  return TRUE;
}

int PollBaseline(DWORD milliseconds) {
  constexpr DWORD PollMs = 200;
  for (DWORD waited = 0; waited < milliseconds; waited += PollMs) {
    EnumWindows(ReadTitle, 0);
    Sleep(PollMs);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--poll-baseline") == 0) {
    return PollBaseline(static_cast<DWORD>(std::strtoul(argv[2], nullptr, 10)));
  }
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PROGRAM [ARGUMENTS...]\n", argv[0]);
    return 2;
  }
  std::string commandLine = ArgumentsAfterOwnName(GetCommandLineA());
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started = {};
  const unsigned long long startedMs = NowUnixMs();
  if (!CreateProcessA(argv[1], &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &started)) {
    std::fprintf(stderr, "cannot start %s: error %lu\n", argv[1], GetLastError());
    return 2;
  }
  CloseHandle(started.hThread);
  WaitForSingleObject(started.hProcess, INFINITE);
  const unsigned long long endedMs = NowUnixMs();

  DWORD exitCode = 0;
  GetExitCodeProcess(started.hProcess, &exitCode);
  FILETIME creation, exit, kernel, user;
  long long cpuMs = -1;
  if (GetProcessTimes(started.hProcess, &creation, &exit, &kernel, &user)) {
    cpuMs = static_cast<long long>((ToUnits(kernel) + ToUnits(user)) / FileTimeUnitsPerMs);
  }
  PROCESS_MEMORY_COUNTERS memory = {};
  long long peakWorkingSet = -1;
  if (GetProcessMemoryInfo(started.hProcess, &memory, sizeof memory) &&
      memory.PeakWorkingSetSize != 0) {
    peakWorkingSet = static_cast<long long>(memory.PeakWorkingSetSize);
  }
  CloseHandle(started.hProcess);
  std::printf("started_ms=%llu ended_ms=%llu exit_code=%lu cpu_ms=%lld peak_ws=%lld\n", startedMs,
              endedMs, exitCode, cpuMs, peakWorkingSet);
  return 0;
}
