#include "launcher/installer_watch.h"

#include "launcher/installer_places.h"
#include "launcher/installer_processes.h"
#include "platform/bounded_text.h"
#include "platform/elevated_start.h"

bool SetupWindowFound = false;
HWND SetupWindowSeen = nullptr;

namespace {

constexpr WCHAR Quote = WIDE_TEXT('"');
constexpr WCHAR Blank = WIDE_TEXT(' ');
constexpr DWORD ResumeFailed = 0xFFFFFFFFU;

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
  return {SetupProgramNotStarted, nullptr, nullptr,
          error != ERROR_SUCCESS ? error : UnnamedStartFailure};
}

// A job of the launcher's that `process`, started suspended, joins before it
// runs, so that every process it starts joins too, however short its life;
// null where it can't (the launcher runs in a job that can't nest, as on
// Windows 7).
HANDLE JoinNewJob(HANDLE process) {
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (job == nullptr) {
    return nullptr;
  }
  // Nothing is limited and nothing ends with the job (no kill on close): the
  // installed program runs on after the launcher. A program that needs a job
  // of its own may leave this one: a limit that only the extended form
  // takes, as the system refuses it in the basic one.
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_BREAKAWAY_OK;
  if (SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits) == FALSE ||
      AssignProcessToJobObject(job, process) == FALSE) {
    CloseHandle(job);
    return nullptr;
  }
  return job;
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

}  // namespace

ExistingSetupWindows::ExistingSetupWindows() {
  EnumWindows(RecordEnumProc, reinterpret_cast<LPARAM>(this));
}

ExistingSetupWindows::~ExistingSetupWindows() {
  for (std::size_t index = 0; index < count_; ++index) {
    if (owners_[index] != nullptr) {
      CloseHandle(owners_[index]);
    }
  }
}

bool ExistingSetupWindows::Has(HWND window) const {
  const DWORD processId = WindowProcessId(window);
  for (std::size_t index = 0; index < count_; ++index) {
    // A window whose owner can't be told is known by its handle alone.
    if (processIds_[index] == processId && (processId != 0 || windows_[index] == window)) {
      return true;
    }
  }
  return false;
}

// EnumWindows hands its callback one integer: the record travels in it.
BOOL CALLBACK ExistingSetupWindows::RecordEnumProc(HWND window, LPARAM parameter) {
  auto* existing = reinterpret_cast<ExistingSetupWindows*>(parameter);  // NOLINT(performance-no-int-to-ptr)
  if (existing->count_ == ExistingSetupWindowCapacity || !HasSetupTitle(window)) {
    return TRUE;
  }
  const DWORD processId = WindowProcessId(window);
  bool held = processId == 0;
  for (std::size_t index = 0; index < existing->count_; ++index) {
    held = held || existing->processIds_[index] == processId;
  }
  existing->windows_[existing->count_] = window;
  existing->processIds_[existing->count_] = processId;
  existing->owners_[existing->count_] = held ? nullptr : OpenProcessToWatch(processId);
  ++existing->count_;
  return TRUE;
}

namespace {

// While no window has come and the installer runs without a job, a
// snapshot of the system's processes every this many polls finds what its
// processes start.
constexpr unsigned ProcessSnapshotPolls = 5;

// While no window has come: whether the installer is over. Its processes,
// where they can be followed, end it once those the launcher waits for have
// ended and a look finds no new one (a little later while others of the
// tree run, or HandoverGraceMs later where one was out of sight); else the
// started process's end and the grace after it. `result` gets the process
// that ended last, where there is one to hand over.
class InstallerEnd {
 public:
  InstallerEnd(const SetupStart& start, const InstallerPlaces& places)
      : installer_(start.process), processes_(start.process, start.job, places) {}

  bool Reached(HANDLE* result) {
    if (processes_.Followed()) {
      // Judged before the look: a process started before its parent ended
      // is listed by it.
      const bool ended = processes_.WaitedForEnded();
      bool found = false;
      // A job costs one call a poll (its count of processes; its list only
      // when that has grown). A snapshot of every process costs more: once a
      // second, and at every poll once all that are waited for have ended,
      // or while a process that can't be opened stands, whose end only a
      // snapshot tells.
      if (processes_.LooksEveryPoll() || ended || ++pollsSinceSnapshot_ >= ProcessSnapshotPolls) {
        pollsSinceSnapshot_ = 0;
        found = processes_.FindNewProcesses();
      }
      if (processes_.Followed()) {
        // A process that can't be opened is judged by the look itself.
        if (!ended || found || processes_.UnopenedStand()) {
          pollsSinceEnded_ = 0;
          return false;
        }
        ++pollsSinceEnded_;
        if ((processes_.OthersRun() && pollsSinceEnded_ <= HandOverSettlePolls) ||
            (processes_.MissedAny() && pollsSinceEnded_ <= HandoverGracePolls)) {
          return false;
        }
        *result = processes_.TakeLastEnded();
        return true;
      }
    }
    return HasEnded(installer_) && ++pollsSinceInstallerEnded_ > HandoverGracePolls;
  }

 private:
  HANDLE installer_;
  InstallerProcesses processes_;
  unsigned pollsSinceSnapshot_ = 0;
  unsigned pollsSinceEnded_ = 0;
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
  // Suspended until it has joined the job, so that nothing it starts escapes.
  if (CreateProcessW(path, commandLine, &inheritable, &inheritable, TRUE, CREATE_SUSPENDED, nullptr,
                     nullptr, &startup, &started) == FALSE) {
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
    return {SetupProgramIdUnknown, process, nullptr, ERROR_SUCCESS};
  }
  HANDLE job = JoinNewJob(started.hProcess);
  if (ResumeThread(started.hThread) == ResumeFailed) {
    const DWORD error = GetLastError();
    // It never ran an instruction of its own: ending it loses nothing.
    TerminateProcess(started.hProcess, error);
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    if (job != nullptr) {
      CloseHandle(job);
    }
    return NotStarted(error);
  }
  CloseHandle(started.hThread);
  return {started.dwProcessId, started.hProcess, job, ERROR_SUCCESS};
}

HANDLE OpenWindowOwner(HWND window) {
  const DWORD processId = WindowProcessId(window);
  return processId != 0 ? OpenProcessToWatch(processId) : nullptr;
}

SetupWatch WaitForSetupWindow(const SetupStart& start, const WCHAR* installerPath,
                              const ExistingSetupWindows& existing) {
  SetupWatch watch = {nullptr, false};
  InstallerPlaces places = {};
  FindInstallerPlaces(installerPath, &places);
  InstallerEnd end(start, places);
  // Whatever an earlier watch left: this one has seen no window yet.
  SetupWindowFound = false;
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
  if (HasSetupTitle(window) && (existing == nullptr || !existing->Has(window))) {
    SetupWindowFound = true;
    SetupWindowSeen = window;
    return FALSE;
  }
  SetupWindowFound = false;
  return TRUE;
}
