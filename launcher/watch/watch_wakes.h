// What wakes the watch between its polls: the end of a process it holds, a
// message of the installer's job, the destruction or hiding of the
// installer's window. Each is a hint to look at once; the poll stays the
// net for what no event tells, and for events the system drops.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/windows_api.h"

// The handles one wait takes: the thread's own queue takes a place of the
// system's 64.
constexpr std::size_t WakeHandleCapacity = MAXIMUM_WAIT_OBJECTS - 1;

// A look that a wake brings comes no sooner than this after the last: wakes
// that come close together (a burst of short helper processes) are served
// by one look.
constexpr DWORD LookSpacingMs = 5;

enum class Wake : std::uint8_t {
  Poll,         // the time asked for came, and no handle was signalled
  Slept,        // the time came, the wait refused: the handles unknown
  Signalled,    // one of the handles
  WindowEvent,  // the window followed was destroyed or hidden
};

// Whether the wake is the poll's.
constexpr bool IsPoll(Wake wake) { return wake == Wake::Poll || wake == Wake::Slept; }

// Milliseconds from the tick count `now` until `due`; 0 once it has come.
// Tick counts wrap after 49.7 days, so only their difference is compared.
DWORD MsUntil(DWORD due, DWORD now);

// Waits out the rest of LookSpacingMs after the look at the tick count
// `lastLookAt`.
void KeepLookSpacing(DWORD lastLookAt);

class WatchWakes {
 public:
  WatchWakes() = default;
  ~WatchWakes();
  WatchWakes(const WatchWakes&) = delete;
  WatchWakes& operator=(const WatchWakes&) = delete;
  WatchWakes(WatchWakes&&) = delete;
  WatchWakes& operator=(WatchWakes&&) = delete;

  // From now on the destruction or hiding of `window`, a window of the
  // process `processId`, wakes the wait. Out of context, so that no code of
  // the launcher's runs in the installer; the system hands the events over
  // while the wait takes the thread's messages.
  void FollowWindow(HWND window, DWORD processId);

  // Waits until the tick count reaches `due`, one of the `count` handles is
  // signalled (its index in `signalled`), or the window followed goes. A
  // wait the system refuses passes the time asleep instead.
  Wake WaitUntil(DWORD due, const HANDLE* handles, std::size_t count, std::size_t* signalled);

 private:
  HWINEVENTHOOK hook_ = nullptr;
  DWORD hookedProcessId_ = 0;
};
