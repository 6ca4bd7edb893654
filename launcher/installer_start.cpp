#include "launcher/installer_start.h"

#include "platform/bounded_text.h"
#include "platform/elevated_start.h"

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

}  // namespace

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

