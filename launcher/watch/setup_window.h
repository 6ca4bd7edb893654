// The installer's window: known by its title, looked for among the
// top-level windows, and told from another program's window of that title
// that stood before the start.
#pragma once

#include <cstddef>

#include "platform/windows_api.h"

constexpr char SetupWindowTitle[] = "Sorvel 3.0 Setup";
constexpr std::size_t WindowTitleBufferSize = 4096;

// Titled windows that stood before the installer was started: another
// program's (the folder "Sorvel 3.0 Setup" open in File Explorer), never the
// installer's. Beyond this many, the rest count as any other window.
constexpr std::size_t ExistingSetupWindowCapacity = 16;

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

// The process that owns `window`, opened for waiting and for its exit code;
// null when it cannot be.
HANDLE OpenWindowOwner(HWND window);
// The id of the process that owns `window`; 0 when it can't be told.
DWORD WindowProcessId(HWND window);

// One enumeration: afterwards SetupWindowFound tells whether a window titled
// SetupWindowTitle exists now that is not among `existing` (null: none to
// leave out), and SetupWindowSeen which.
void PollForSetupWindow(const ExistingSetupWindows* existing);

// `parameter` is the ExistingSetupWindows to leave out, or 0.
BOOL CALLBACK SetupWindowEnumProc(HWND window, LPARAM parameter);
