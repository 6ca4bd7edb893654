#include "launcher/one_setup.h"

#include "launcher/watch/installer_watch.h"

namespace {

constexpr BOOL NotOwnedByUs = FALSE;

}  // namespace

// No security attributes: the handle is not inheritable.
SetupSessionClaim::SetupSessionClaim()
    : mutex_(CreateMutexW(nullptr, NotOwnedByUs, SetupMutexName)) {
  const DWORD error = GetLastError();
  // Refused access proves the mutex exists as much as finding it does: an
  // elevated launcher's mutex refuses one that runs as the user.
  anotherRuns_ = (mutex_ != nullptr && error == ERROR_ALREADY_EXISTS) ||
                 (mutex_ == nullptr && error == ERROR_ACCESS_DENIED);
}

SetupSessionClaim::~SetupSessionClaim() {
  if (mutex_ != nullptr) {
    CloseHandle(mutex_);
  }
}

// This launcher started nothing, so it has no windows to leave out: a
// folder of that title open in File Explorer may be brought forward too.
void BringSetupWindowForward() {
  PollForSetupWindow(nullptr);
  if (!SetupWindowFound || IsWindowVisible(SetupWindowSeen) == FALSE) {
    return;
  }
  if (IsIconic(SetupWindowSeen) != FALSE) {
    ShowWindow(SetupWindowSeen, SW_RESTORE);
  }
  SetForegroundWindow(SetupWindowSeen);
}
