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
// The program's command line is the rest of ours after our own name, as
// Windows gave it (UTF-16), unless the environment says otherwise:
//   LAUNCH_METER_COMMAND_LINE  the program's whole command line, exactly:
//                              a unix parent can't hand Wine a line with
//                              quotes where it wants them
//   LAUNCH_METER_WINDOW_STATION  start the program on the desktop "Default"
//                              of a window station of this name, made for
//                              it, as a service's session is: not visible
//   LAUNCH_METER_SET_<NAME>    set NAME to this value in the program's
//                              environment (LAUNCH_METER_SET_TMP=Z:\)
//   LAUNCH_METER_UNSET         names, comma-separated, to leave out of the
//                              program's environment (TMP,TEMP)
// Wine builds a program's environment from the registry when a unix parent
// starts it, and TMP and TEMP come from there whatever the unix parent had:
// only a Windows parent can hand the program other ones.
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
#include <cwchar>
#include <string>
#include <utility>
#include <vector>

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
const wchar_t* ArgumentsAfterOwnName(const wchar_t* line) {
  if (*line == L'"') {
    ++line;
    while (*line != L'\0' && *line != L'"') ++line;
    if (*line == L'"') ++line;
  } else {
    while (*line != L'\0' && *line != L' ' && *line != L'\t') ++line;
  }
  while (*line == L' ' || *line == L'\t') ++line;
  return line;
}

bool Environment(const wchar_t* name, std::wstring* value) {
  const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) return false;
  value->assign(size, L'\0');
  const DWORD length = GetEnvironmentVariableW(name, &(*value)[0], size);
  value->resize(length < size ? length : 0);
  return true;
}

constexpr wchar_t SetPrefix[] = L"LAUNCH_METER_SET_";
constexpr size_t SetPrefixLength = sizeof SetPrefix / sizeof SetPrefix[0] - 1;

// Our own environment, which the program inherits, changed as the
// LAUNCH_METER_SET_* and LAUNCH_METER_UNSET settings say; false (said on
// stderr) when the system refused a change.
bool ChangeEnvironment() {
  std::wstring removed;
  if (Environment(L"LAUNCH_METER_UNSET", &removed)) {
    size_t from = 0;
    while (from <= removed.size()) {
      size_t comma = removed.find(L',', from);
      if (comma == std::wstring::npos) comma = removed.size();
      const std::wstring name = removed.substr(from, comma - from);
      // Removing a variable that is not there is no failure.
      if (!name.empty() && !SetEnvironmentVariableW(name.c_str(), nullptr) &&
          GetLastError() != ERROR_ENVVAR_NOT_FOUND) {
        std::fprintf(stderr, "cannot remove %ls: error %lu\n", name.c_str(), GetLastError());
        return false;
      }
      from = comma + 1;
    }
  }
  // Read whole, then set: the block is freed before the first change.
  std::vector<std::pair<std::wstring, std::wstring>> settings;
  if (LPWCH block = GetEnvironmentStringsW()) {
    for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
      const std::wstring text(entry);
      const size_t equals = text.find(L'=', SetPrefixLength);
      if (text.compare(0, SetPrefixLength, SetPrefix) == 0 && equals != std::wstring::npos &&
          equals > SetPrefixLength) {
        settings.emplace_back(text.substr(SetPrefixLength, equals - SetPrefixLength),
                              text.substr(equals + 1));
      }
    }
    FreeEnvironmentStringsW(block);
  }
  for (const auto& setting : settings) {
    if (!SetEnvironmentVariableW(setting.first.c_str(), setting.second.c_str())) {
      std::fprintf(stderr, "cannot set %ls: error %lu\n", setting.first.c_str(), GetLastError());
      return false;
    }
  }
  return true;
}

// A window station of that name with a desktop "Default", as a service's
// session has: neither is visible. Returns the desktop's full name for
// STARTUPINFO.lpDesktop, or nothing when the system made neither.
std::wstring HiddenDesktop(const std::wstring& station) {
  HWINSTA own = GetProcessWindowStation();
  HWINSTA hidden = CreateWindowStationW(station.c_str(), 0, WINSTA_ALL_ACCESS, nullptr);
  if (hidden == nullptr || !SetProcessWindowStation(hidden)) {
    std::fprintf(stderr, "cannot make window station: error %lu\n", GetLastError());
    return {};
  }
  // A desktop is made in the calling process's window station.
  HDESK desktop = CreateDesktopW(L"Default", nullptr, nullptr, 0, GENERIC_ALL, nullptr);
  const DWORD error = GetLastError();
  SetProcessWindowStation(own);
  if (desktop == nullptr) {
    std::fprintf(stderr, "cannot make desktop: error %lu\n", error);
    return {};
  }
  return station + L"\\Default";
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

int wmain(int argc, wchar_t** argv) {
  if (argc == 3 && std::wcscmp(argv[1], L"--poll-baseline") == 0) {
    return PollBaseline(static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10)));
  }
  if (argc < 2) {
    std::fprintf(stderr, "usage: launch_meter PROGRAM [ARGUMENTS...]\n");
    return 2;
  }
  std::wstring commandLine;
  if (!Environment(L"LAUNCH_METER_COMMAND_LINE", &commandLine)) {
    commandLine = ArgumentsAfterOwnName(GetCommandLineW());
  }
  std::wstring station, desktop;
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  if (Environment(L"LAUNCH_METER_WINDOW_STATION", &station)) {
    desktop = HiddenDesktop(station);
    if (desktop.empty()) return 2;
    startup.lpDesktop = &desktop[0];
  }
  if (!ChangeEnvironment()) return 2;
  PROCESS_INFORMATION started = {};
  const unsigned long long startedMs = NowUnixMs();
  if (!CreateProcessW(argv[1], &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &started)) {
    std::fprintf(stderr, "cannot start the program: error %lu\n", GetLastError());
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
