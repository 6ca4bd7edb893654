#include "launcher/installer_watch.h"

#include "launcher/text.h"
#include "platform/elevated_start.h"

bool SetupWindowFound = false;

namespace {

constexpr char Quote = '"';
constexpr char Blank = ' ';
constexpr LPARAM NoEnumParameter = 0;

// The path alone, quoted when it holds a blank: unquoted, an installer in a
// folder such as "D:\Install Discs" would see half its own path as arguments.
// `commandLine` has room for MaxStartPathLength bytes, two quotes and the NUL.
void ComposeCommandLine(const char* path, std::size_t length, char* commandLine) {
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
  commandLine[used] = '\0';
}

// Anything but "still running" counts as ended, so that a handle the system
// cannot wait on never holds the launcher for ever.
bool HasEnded(HANDLE process) { return WaitForSingleObject(process, 0) != WAIT_TIMEOUT; }

// Only windows that do not match clear the flag, so an enumeration that meets
// no window at all would leave a stale "found" standing, and with it the
// launcher waiting for ever once the installer's window was the last one.
void PollForSetupWindow() {
  SetupWindowFound = false;
  EnumWindows(SetupWindowEnumProc, NoEnumParameter);
}

}  // namespace

std::int64_t StartSetupProgram(const char* path, HANDLE* process) {
  *process = nullptr;
  const std::size_t length = BoundedTextLength(path, MaxStartPathLength + 1);
  if (length == 0 || length > MaxStartPathLength) {
    return SetupProgramNotStarted;
  }
  if (GetFileAttributesA(path) == INVALID_FILE_ATTRIBUTES) {
    return SetupProgramNotStarted;
  }

  char commandLine[StartPathBufferSize + 2];
  ComposeCommandLine(path, length, commandLine);

  SECURITY_ATTRIBUTES inheritable = {};
  inheritable.nLength = sizeof inheritable;
  inheritable.bInheritHandle = TRUE;
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started = {};
  if (CreateProcessA(path, commandLine, &inheritable, &inheritable, TRUE, 0, nullptr, nullptr,
                     &startup, &started) == FALSE) {
    // An installer that asks for administrator rights can't be started by a
    // launcher running as the user; the shell can, after its prompt. Any other
    // failure would fail the same way there.
    if (GetLastError() != ERROR_ELEVATION_REQUIRED ||
        !StartElevatedThroughShell(path, process)) {
      return SetupProgramNotStarted;
    }
    return SetupProgramIdUnknown;
  }
  CloseHandle(started.hThread);
  *process = started.hProcess;
  return started.dwProcessId;
}

void WaitForSetupWindow(HANDLE installer) {
  unsigned pollsSinceInstallerEnded = 0;
  // The flag is tested before each pass, so the pass that finds the window
  // still ends with its pause.
  while (!SetupWindowFound) {
    PollForSetupWindow();
    Sleep(SetupWindowPollMs);
    if (!SetupWindowFound && HasEnded(installer) &&
        ++pollsSinceInstallerEnded > HandoverGracePolls) {
      return;
    }
  }
  while (SetupWindowFound) {
    Sleep(SetupWindowPollMs);
    PollForSetupWindow();
  }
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
    return FALSE;
  }
  SetupWindowFound = false;
  return TRUE;
}
