#include "launcher/installer_watch.h"

#include "launcher/text.h"
#include "platform/elevated_start.h"

bool SetupWindowFound = false;
HWND SetupWindowSeen = nullptr;

namespace {

constexpr WCHAR Quote = WIDE_TEXT('"');
constexpr WCHAR Blank = WIDE_TEXT(' ');
constexpr LPARAM NoEnumParameter = 0;
constexpr BOOL NotInheritable = FALSE;
constexpr DWORD OwnerAccess = SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION;
// Systems before Vista refuse the limited right they don't know.
constexpr DWORD OwnerAccessBeforeVista = SYNCHRONIZE | PROCESS_QUERY_INFORMATION;

// The path alone, quoted when it holds a blank: unquoted, an installer in a
// folder such as "D:\Install Discs" would see half its own path as arguments.
// `commandLine` has room for MaxStartPathLength units, two quotes and the NUL.
void ComposeCommandLine(const WCHAR* path, std::size_t length, WCHAR* commandLine) {
  bool hasBlank = false;
  for (std::size_t index = 0; index < length; ++index) {
    hasBlank = hasBlank || path[index] == Blank;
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
  commandLine[used] = WCHAR{};
}

// A failure the system gave no code for still has to read as one.
SetupStart NotStarted(DWORD error) {
  return {SetupProgramNotStarted, nullptr, error != ERROR_SUCCESS ? error : UnnamedStartFailure};
}

// Anything but "still running" counts as ended, so that a handle the system
// cannot wait on never holds the launcher for ever.
bool HasEnded(HANDLE process) { return WaitForSingleObject(process, 0) != WAIT_TIMEOUT; }

}  // namespace

// Only windows that do not match clear the flag, so an enumeration that meets
// no window at all would leave a stale "found" standing, and with it the
// launcher waiting for ever once the installer's window was the last one.
void PollForSetupWindow() {
  SetupWindowFound = false;
  SetupWindowSeen = nullptr;
  EnumWindows(SetupWindowEnumProc, NoEnumParameter);
}

SetupStart StartSetupProgram(const WCHAR* path) {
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

  WCHAR commandLine[StartPathBufferUnits + 2];
  ComposeCommandLine(path, length, commandLine);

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
    const DWORD shellError = StartElevatedThroughShell(path, &process);
    if (shellError != ERROR_SUCCESS) {
      return NotStarted(shellError);
    }
    return {SetupProgramIdUnknown, process, ERROR_SUCCESS};
  }
  CloseHandle(started.hThread);
  return {started.dwProcessId, started.hProcess, ERROR_SUCCESS};
}

HANDLE OpenWindowOwner(HWND window) {
  DWORD processId = 0;
  if (GetWindowThreadProcessId(window, &processId) == 0 || processId == 0) {
    return nullptr;
  }
  HANDLE owner = OpenProcess(OwnerAccess, NotInheritable, processId);
  if (owner == nullptr) {
    owner = OpenProcess(OwnerAccessBeforeVista, NotInheritable, processId);
  }
  return owner;
}

HANDLE WaitForSetupWindow(HANDLE installer) {
  HANDLE owner = nullptr;
  unsigned pollsSinceInstallerEnded = 0;
  // The flag is tested before each pass, so the pass that finds the window
  // still ends with its pause.
  while (!SetupWindowFound) {
    PollForSetupWindow();
    // Opened at once, while the window still stands, so that its process
    // can't have ended and handed its id to another.
    if (SetupWindowFound) {
      owner = OpenWindowOwner(SetupWindowSeen);
    }
    Sleep(SetupWindowPollMs);
    if (!SetupWindowFound && HasEnded(installer) &&
        ++pollsSinceInstallerEnded > HandoverGracePolls) {
      return nullptr;
    }
  }
  while (SetupWindowFound) {
    Sleep(SetupWindowPollMs);
    PollForSetupWindow();
  }
  return owner;
}

BOOL CALLBACK SetupWindowEnumProc(HWND window, LPARAM /*parameter*/) {
  char title[WindowTitleBufferSize];
  // A title that cannot be read counts as none; the last byte is forced so
  // that no reply of the system can leave the buffer unterminated.
  if (GetWindowTextA(window, title, static_cast<int>(WindowTitleBufferSize)) <= 0) {
    title[0] = '\0';
  }
  title[WindowTitleBufferSize - 1] = '\0';
  if (lstrcmpA(title, SetupWindowTitle) == 0) {
    SetupWindowFound = true;
    SetupWindowSeen = window;
    return FALSE;
  }
  SetupWindowFound = false;
  return TRUE;
}
