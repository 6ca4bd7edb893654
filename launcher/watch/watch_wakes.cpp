#include "launcher/watch/watch_wakes.h"

namespace {

// Out of context is the absence of a flag (WINEVENT_OUTOFCONTEXT is 0),
// named for the reader.
// cppcheck-suppress badBitmaskCheck
constexpr DWORD HookFlags = WINEVENT_OUTOFCONTEXT | WINEVENT_SKIPOWNPROCESS;

// The window whose events wake the wait, and whether one has come. A hook's
// callback gets no parameter of the caller's, so they live here, as the
// window enumeration's do.
HWND FollowedWindow = nullptr;
bool FollowedWindowWent = false;

// The system's type for the callback: its window can't be const.
// cppcheck-suppress constParameter
void CALLBACK WindowEventProc(HWINEVENTHOOK /*hook*/, DWORD event, HWND window, LONG object,
                              LONG child, DWORD /*thread*/, DWORD /*time*/) {
  // The installer's controls come and go with its pages: only the window
  // itself counts.
  if ((event == EVENT_OBJECT_DESTROY || event == EVENT_OBJECT_HIDE) && window == FollowedWindow &&
      object == OBJID_WINDOW && child == CHILDID_SELF) {
    FollowedWindowWent = true;
  }
}

// Hands the window events that have come to the hook.
void TakeMessages() {
  MSG message = {};
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE) != FALSE) {
    DispatchMessageW(&message);
  }
}

}  // namespace

DWORD MsUntil(DWORD due, DWORD now) {
  const DWORD ahead = due - now;
  // More than half the counter's range ahead is in fact behind.
  constexpr DWORD HalfRange = 0x80000000U;
  return ahead < HalfRange ? ahead : 0;
}

WatchWakes::~WatchWakes() {
  if (hook_ != nullptr) {
    UnhookWinEvent(hook_);
  }
  FollowedWindow = nullptr;
  FollowedWindowWent = false;
}

void WatchWakes::FollowWindow(HWND window, DWORD processId) {
  FollowedWindow = window;
  FollowedWindowWent = false;
  // A window of the title that another process of the tree shows (a copy's,
  // after a hand-over) is hooked for its own process.
  if (hook_ != nullptr && processId != hookedProcessId_) {
    UnhookWinEvent(hook_);
    hook_ = nullptr;
  }
  if (hook_ == nullptr && processId != 0) {
    hook_ = SetWinEventHook(EVENT_OBJECT_DESTROY, EVENT_OBJECT_HIDE, nullptr, WindowEventProc,
                            processId, 0, HookFlags);
    hookedProcessId_ = processId;
  }
}

Wake WatchWakes::WaitUntil(DWORD due, const HANDLE* handles, std::size_t count, std::size_t* signalled) {
  const auto waited = static_cast<DWORD>(count < WakeHandleCapacity ? count : WakeHandleCapacity);
  for (;;) {
    const DWORD remaining = MsUntil(due, GetTickCount());
    // The thread's messages matter only while a window's events are hooked.
    const DWORD input = hook_ != nullptr ? QS_ALLINPUT : 0;
    const DWORD woken = MsgWaitForMultipleObjectsEx(waited, handles, remaining, input, MWMO_INPUTAVAILABLE);
    if (woken < WAIT_OBJECT_0 + waited) {
      *signalled = woken - WAIT_OBJECT_0;
      return Wake::Signalled;
    }
    if (woken == WAIT_OBJECT_0 + waited) {
      TakeMessages();
      if (FollowedWindowWent) {
        FollowedWindowWent = false;
        return Wake::WindowEvent;
      }
      // Input the thread can't take (it has no window) must not spin it.
      if (remaining == 0) {
        return Wake::Poll;
      }
      continue;
    }
    if (woken != WAIT_TIMEOUT) {
      Sleep(MsUntil(due, GetTickCount()));
      return Wake::Slept;
    }
    return Wake::Poll;
  }
}

void KeepLookSpacing(DWORD lastLookAt) {
  const DWORD since = GetTickCount() - lastLookAt;
  if (since < LookSpacingMs) {
    Sleep(LookSpacingMs - since);
  }
}
