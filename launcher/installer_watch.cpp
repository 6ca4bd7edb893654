#include "launcher/installer_watch.h"

#include "launcher/installer_processes.h"
#include "platform/bounded_text.h"
#include "platform/elevated_start.h"

bool SetupWindowFound = false;
HWND SetupWindowSeen = nullptr;

namespace {

constexpr WCHAR Quote = WIDE_TEXT('"');
constexpr WCHAR Blank = WIDE_TEXT(' ');

// The path, quoted when it holds a blank (unquoted, an installer in a folder
// such as "D:\Install Discs" would see half its own path as arguments), then
// a blank and the arguments, if any. False when the whole would not fit in
// `capacity` units with its NUL.
bool ComposeCommandLine(const WCHAR* path, std::size_t length, const WCHAR* arguments,
                        WCHAR* commandLine, std::size_t capacity) {
  bool hasBlank = false;
  for (std::size_t index = 0; index < length; ++index) {
    hasBlank = hasBlank || path[index] == Blank;
  }
  const std::size_t quotes = hasBlank ? 2 : 0;
  const std::size_t argumentsLength = BoundedTextLength(arguments, capacity);
  const std::size_t separator = argumentsLength != 0 ? 1 : 0;
  if (length + quotes + separator + argumentsLength + 1 > capacity) {
    return false;
  }
  std::size_t used = 0;
  if (hasBlank) {
    commandLine[used++] = Quote;
  }
  for (std::size_t index = 0; index < length; ++index) {
    commandLine[used++] = path[index];
  }
  if (hasBlank) {
    commandLine[used++] = Quote;
  }
  if (separator != 0) {
    commandLine[used++] = Blank;
  }
  for (std::size_t index = 0; index < argumentsLength; ++index) {
    commandLine[used++] = arguments[index];
  }
  commandLine[used] = WCHAR{};
  return true;
}

// A failure the system gave no code for still has to read as one.
SetupStart NotStarted(DWORD error) {
  return {SetupProgramNotStarted, nullptr, error != ERROR_SUCCESS ? error : UnnamedStartFailure};
}

// Anything but "still running" counts as ended, so that a handle the system
// cannot wait on never holds the launcher for ever.
bool HasEnded(HANDLE process) { return WaitForSingleObject(process, 0) != WAIT_TIMEOUT; }

// A title that cannot be read counts as none; the last byte is forced so
// that no reply of the system can leave the buffer unterminated.
bool HasSetupTitle(HWND window) {
  char title[WindowTitleBufferSize];
  if (GetWindowTextA(window, title, static_cast<int>(WindowTitleBufferSize)) <= 0) {
    title[0] = '\0';
  }
  title[WindowTitleBufferSize - 1] = '\0';
  return lstrcmpA(title, SetupWindowTitle) == 0;
}

DWORD WindowProcessId(HWND window) {
  DWORD processId = 0;
  return GetWindowThreadProcessId(window, &processId) != 0 ? processId : 0;
}

bool IsExisting(const ExistingSetupWindows* existing, HWND window) {
  if (existing == nullptr) {
    return false;
  }
  for (std::size_t index = 0; index < existing->count; ++index) {
    if (existing->windows[index] == window &&
        existing->processIds[index] == WindowProcessId(window)) {
      return true;
    }
  }
  return false;
}

// EnumWindows hands its callback one integer: the table travels in it.
BOOL CALLBACK ExistingSetupWindowEnumProc(HWND window, LPARAM parameter) {
  auto* existing = reinterpret_cast<ExistingSetupWindows*>(parameter);  // NOLINT(performance-no-int-to-ptr)
  if (existing->count < ExistingSetupWindowCapacity && HasSetupTitle(window)) {
    existing->windows[existing->count] = window;
    existing->processIds[existing->count] = WindowProcessId(window);
    ++existing->count;
  }
  return TRUE;
}

// While no window has come, a snapshot of the system's processes every
// this many polls finds what the installer's processes start; one is taken
// at once when they have all ended.
constexpr unsigned ProcessSnapshotPolls = 5;

// While no window has come: whether the installer is over. Its processes,
// where they can be followed, end it once all have ended; else the started
// process's end and the grace after it. `result` gets the process that
// ended last, where there is one to hand over.
class InstallerEnd {
 public:
  explicit InstallerEnd(HANDLE installer) : installer_(installer), processes_(installer) {}

  bool Reached(HANDLE* result) {
    if (processes_.Followed()) {
      // Judged before the snapshot: a process started before its parent
      // ended is listed by it, and one it found is judged at the next poll.
      const bool ended = processes_.AllEnded();
      bool found = false;
      if (ended || ++pollsSinceSnapshot_ >= ProcessSnapshotPolls) {
        pollsSinceSnapshot_ = 0;
        found = processes_.FindNewProcesses();
      }
      if (ended && !found && processes_.Followed()) {
        *result = processes_.TakeLastEnded();
        return true;
      }
      if (processes_.Followed()) {
        return false;
      }
    }
    return HasEnded(installer_) && ++pollsSinceInstallerEnded_ > HandoverGracePolls;
  }

 private:
  HANDLE installer_;
  InstallerProcesses processes_;
  unsigned pollsSinceSnapshot_ = 0;
  unsigned pollsSinceInstallerEnded_ = 0;
};

}  // namespace

// Only windows that do not match clear the flag, so an enumeration that meets
// no window at all would leave a stale "found" standing, and with it the
// launcher waiting for ever once the installer's window was the last one.
void PollForSetupWindow(const ExistingSetupWindows* existing) {
  SetupWindowFound = false;
  SetupWindowSeen = nullptr;
  EnumWindows(SetupWindowEnumProc, reinterpret_cast<LPARAM>(existing));
}

ExistingSetupWindows RecordExistingSetupWindows() {
  ExistingSetupWindows existing = {};
  EnumWindows(ExistingSetupWindowEnumProc, reinterpret_cast<LPARAM>(&existing));
  return existing;
}

SetupStart StartSetupProgram(const WCHAR* path, const WCHAR* arguments) {
  const std::size_t length = BoundedTextLength(path, MaxStartPathLength + 1);
  if (length == 0) {
    return NotStarted(ERROR_BAD_PATHNAME);
  }
  if (length > MaxStartPathLength) {
    return NotStarted(ERROR_FILENAME_EXCED_RANGE);
  }
  if (GetFileAttributesW(path) == INVALID_FILE_ATTRIBUTES) {
    return NotStarted(GetLastError());
  }

  // Written to by CreateProcessW, so never the launcher's own line.
  WCHAR commandLine[CommandLineBufferUnits];
  if (!ComposeCommandLine(path, length, arguments, commandLine, CommandLineBufferUnits)) {
    return NotStarted(ERROR_FILENAME_EXCED_RANGE);
  }

  SECURITY_ATTRIBUTES inheritable = {};
  inheritable.nLength = sizeof inheritable;
  inheritable.bInheritHandle = TRUE;
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started = {};
  if (CreateProcessW(path, commandLine, &inheritable, &inheritable, TRUE, 0, nullptr, nullptr,
                     &startup, &started) == FALSE) {
    const DWORD error = GetLastError();
    // An installer that asks for administrator rights can't be started by a
    // launcher running as the user; the shell can, after its prompt. Any other
    // failure would fail the same way there.
    if (error != ERROR_ELEVATION_REQUIRED) {
      return NotStarted(error);
    }
    HANDLE process = nullptr;
    DWORD shellError = ERROR_SUCCESS;
    if (!StartElevatedThroughShell(path, arguments, &process, &shellError)) {
      return NotStarted(shellError);
    }
    return {SetupProgramIdUnknown, process, ERROR_SUCCESS};
  }
  CloseHandle(started.hThread);
  return {started.dwProcessId, started.hProcess, ERROR_SUCCESS};
}

HANDLE OpenWindowOwner(HWND window) {
  const DWORD processId = WindowProcessId(window);
  return processId != 0 ? OpenProcessToWatch(processId) : nullptr;
}

SetupWatch WaitForSetupWindow(HANDLE installer, const ExistingSetupWindows& existing) {
  SetupWatch watch = {nullptr, false};
  InstallerEnd end(installer);
  // The flag is tested before each pass, so the pass that finds the window
  // still ends with its pause.
  while (!SetupWindowFound) {
    PollForSetupWindow(&existing);
    // Opened at once, while the window still stands, so that its process
    // can't have ended and handed its id to another.
    if (SetupWindowFound) {
      watch.resultProcess = OpenWindowOwner(SetupWindowSeen);
    }
    Sleep(SetupWindowPollMs);
    if (!SetupWindowFound && end.Reached(&watch.resultProcess)) {
      return watch;
    }
  }
  // From here on the title alone is watched: no snapshots.
  watch.windowSeen = true;
  while (SetupWindowFound) {
    Sleep(SetupWindowPollMs);
    PollForSetupWindow(&existing);
  }
  return watch;
}

BOOL CALLBACK SetupWindowEnumProc(HWND window, LPARAM parameter) {
  const auto* existing =
      reinterpret_cast<const ExistingSetupWindows*>(parameter);  // NOLINT(performance-no-int-to-ptr)
  if (HasSetupTitle(window) && !IsExisting(existing, window)) {
    SetupWindowFound = true;
    SetupWindowSeen = window;
    return FALSE;
  }
  SetupWindowFound = false;
  return TRUE;
}
