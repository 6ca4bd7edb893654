// Following the installer's own processes while its window has not come:
// the process the launcher started and every process one of them starts. A
// quiet install, an installer that fails before its window, or one whose
// title differs shows no window; following its processes ends the wait when
// the installer ends, with the exit code of the process that really did the
// work, instead of a fixed grace long after it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/windows_api.h"

// Room for an installer's whole tree of processes: a bootstrapper, the
// engine it hands over to, and their helpers.
constexpr std::size_t InstallerProcessCapacity = 64;

// The process `processId`, opened to be waited on and asked for its exit code
// and times; null when it cannot be. The limited query right is granted
// across elevation; systems before Vista know only the full one.
HANDLE OpenProcessToWatch(DWORD processId);

// A fixed table of the installer's processes, each held open from the moment
// it is found: a process id stays unused while a handle to it is open, so a
// child is told by its parent's id only while that parent is held.
class InstallerProcesses {
 public:
  // Follows `started`, which stays the caller's to close. Nothing can be
  // followed when it is null (the shell handed over no process) or its id or
  // start time can't be read.
  explicit InstallerProcesses(HANDLE started);
  ~InstallerProcesses();
  InstallerProcesses(const InstallerProcesses&) = delete;
  InstallerProcesses& operator=(const InstallerProcesses&) = delete;
  InstallerProcesses(InstallerProcesses&&) = delete;
  InstallerProcesses& operator=(InstallerProcesses&&) = delete;

  // Whether every process of the installer is known: false from the first
  // snapshot that failed, a table that overflowed, or a process that was
  // found and could not be opened. The caller then judges by other means.
  [[nodiscard]] bool Followed() const { return followed_; }

  // Takes a snapshot of the system's processes and follows every process
  // that a followed one started. Returns whether it found any.
  bool FindNewProcesses();

  // Whether every followed process has ended. One that can't be waited on
  // ends the following instead.
  bool AllEnded();

  // The process that ended last (after a hand-over, the one that did the
  // work), handed over to the caller to ask for its exit code and close.
  // Null when that is the started process, which is the caller's already,
  // or when the order can't be told. Meant for when AllEnded().
  HANDLE TakeLastEnded();

 private:
  struct Process {
    DWORD id;
    HANDLE handle;
    // When it started, in the system's 100 ns units.
    std::uint64_t startedAt;
  };

  // Follows the process `id`, seen in a snapshot taken before `seenBy` as a
  // child of `parent`; false when it can't be (it has ended, or it isn't
  // that child).
  bool Follow(DWORD id, const Process& parent, std::uint64_t seenBy);
  [[nodiscard]] const Process* Find(DWORD id) const;

  Process processes_[InstallerProcessCapacity];
  std::size_t count_ = 0;
  bool followed_ = false;
};
