// Starting the installer and watching for its window to come and go.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/windows_api.h"

constexpr char SetupWindowTitle[] = "Sorvel 3.0 Setup";
constexpr DWORD SetupWindowPollMs = 200;
constexpr std::size_t WindowTitleBufferSize = 4096;

// The installer is started through 260-unit buffers, the classic path limit.
constexpr std::size_t StartPathBufferUnits = 260;
constexpr std::size_t MaxStartPathLength = StartPathBufferUnits - 1;
// The most CreateProcessW takes for a command line, its NUL included.
constexpr std::size_t CommandLineBufferUnits = 32767;

// How long to keep looking for the window once the installer's own process
// has ended without one, where its processes can't be followed (a snapshot
// failed, or the shell's elevated start handed over no process): long enough
// for an installer that hands over to a second process, short enough that a
// launcher whose installer died does not linger unseen for ever.
constexpr DWORD HandoverGraceMs = 45000;
constexpr unsigned HandoverGracePolls = HandoverGraceMs / SetupWindowPollMs;

// After the last process the launcher waits for has ended, while other
// processes of the installer's tree still run, it looks this long more for
// one that they start: a middle such as `cmd /c start` hands over within
// it. Short, since one of those others may be the installed program, which
// runs on.
constexpr DWORD HandOverSettleMs = 1000;
constexpr unsigned HandOverSettlePolls = HandOverSettleMs / SetupWindowPollMs;

// Titled windows that stood before the installer was started: another
// program's (the folder "Sorvel 3.0 Setup" open in File Explorer), never the
// installer's. Beyond this many, the rest count as any other window.
constexpr std::size_t ExistingSetupWindowCapacity = 16;

constexpr std::int64_t SetupProgramNotStarted = -1;
// The error of a failed start that the system left without a code.
constexpr DWORD UnnamedStartFailure = 1;
// Started through the shell, which hands over the process but not its id.
constexpr std::int64_t SetupProgramIdUnknown = 0;

// Whether the last complete enumeration met a window titled SetupWindowTitle.
// Set by SetupWindowEnumProc; WaitForSetupWindow clears it before each
// enumeration and reads it after.
extern bool SetupWindowFound;
// The window that set SetupWindowFound, valid only while it is set.
extern HWND SetupWindowSeen;

// The windows titled SetupWindowTitle that stood before the installer was
// started, and the processes that owned them: neither those windows nor
// any other window of those processes is the installer's.
class ExistingSetupWindows {
 public:
  // Records the titled windows that exist now; made just before the
  // installer is started. Each owner is held open for the run where it can
  // be, so that its id can't pass to a process of the installer's.
  ExistingSetupWindows();
  ~ExistingSetupWindows();
  ExistingSetupWindows(const ExistingSetupWindows&) = delete;
  ExistingSetupWindows& operator=(const ExistingSetupWindows&) = delete;
  ExistingSetupWindows(ExistingSetupWindows&&) = delete;
  ExistingSetupWindows& operator=(ExistingSetupWindows&&) = delete;

  // Whether `window` is one of them, or a window of a process that owned one.
  [[nodiscard]] bool Has(HWND window) const;

 private:
  static BOOL CALLBACK RecordEnumProc(HWND window, LPARAM parameter);

  HWND windows_[ExistingSetupWindowCapacity] = {};
  DWORD processIds_[ExistingSetupWindowCapacity] = {};
  // Null where the owner was held already, or refused to be opened.
  HANDLE owners_[ExistingSetupWindowCapacity] = {};
  std::size_t count_ = 0;
};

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

struct SetupWatch {
  // The process whose exit code is the installer's result, which the caller
  // closes: the window's owner, opened when the window was first seen (after
  // a hand-over, the second process, the one that really installs); or, when
  // no window came, the installer's process that ended last. Null when
  // neither could be had; the started process then stands in.
  HANDLE resultProcess;
  bool windowSeen;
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

// Returns once a window titled SetupWindowTitle, and not among `existing`,
// has been seen and then found absent at a later poll. While none has come,
// follows the processes of the installer `start` (the installer at
// `installerPath`, UTF-16) and returns once those it waits for
// (InstallerProcesses) have ended; where they can't be followed, once the
// started process has ended and no window has come within HandoverGraceMs.
SetupWatch WaitForSetupWindow(const SetupStart& start, const WCHAR* installerPath,
                              const ExistingSetupWindows& existing);

// The process that owns `window`, opened for waiting and for its exit code;
// null when it cannot be.
HANDLE OpenWindowOwner(HWND window);

// One enumeration: afterwards SetupWindowFound tells whether a window titled
// SetupWindowTitle exists now that is not among `existing` (null: none to
// leave out), and SetupWindowSeen which.
void PollForSetupWindow(const ExistingSetupWindows* existing);

// `parameter` is the ExistingSetupWindows to leave out, or 0.
BOOL CALLBACK SetupWindowEnumProc(HWND window, LPARAM parameter);
