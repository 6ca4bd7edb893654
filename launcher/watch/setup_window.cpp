#include "launcher/watch/setup_window.h"

#include "launcher/watch/process_access.h"

bool SetupWindowFound = false;
HWND SetupWindowSeen = nullptr;

namespace {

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

}  // namespace

DWORD WindowProcessId(HWND window) {
  DWORD processId = 0;
  return GetWindowThreadProcessId(window, &processId) != 0 ? processId : 0;
}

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

// Only windows that do not match clear the flag, so an enumeration that meets
// no window at all would leave a stale "found" standing, and with it the
// launcher waiting for ever once the installer's window was the last one.
void PollForSetupWindow(const ExistingSetupWindows* existing) {
  SetupWindowFound = false;
  SetupWindowSeen = nullptr;
  EnumWindows(SetupWindowEnumProc, reinterpret_cast<LPARAM>(existing));
}

HANDLE OpenWindowOwner(HWND window) {
  const DWORD processId = WindowProcessId(window);
  return processId != 0 ? OpenProcessToWatch(processId) : nullptr;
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
