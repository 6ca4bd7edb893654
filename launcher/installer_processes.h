// Following the installer's own processes while its window has not come. A
// quiet install, an installer that fails before its window, or one whose
// title differs shows no window; following its processes ends the wait when
// the installer ends, with the exit code of the process that really did the
// work, and never waits for the program the installer runs at its end.
#pragma once

#include <cstddef>
#include <cstdint>

#include "launcher/installer_places.h"
#include "platform/windows_api.h"

// Room for the installer's processes that run at one time (and, without a
// job, for every one found): a bootstrapper, the engine it hands over to,
// and their helpers.
constexpr std::size_t InstallerProcessCapacity = 64;

// The process `processId`, opened to be waited on and asked for its exit code
// and times; null when it cannot be. The limited query right is granted
// across elevation; systems before Vista know only the full one.
HANDLE OpenProcessToWatch(DWORD processId);

// A fixed table of the processes of the installer's tree, each held open
// from the moment it is found, so that its id can't pass to another process
// while it is followed. The launcher waits for the started process and for
// those that run one of the installer's own programs (RunsInstallerProgram);
// the others are followed only to see what they start.
class InstallerProcesses {
 public:
  // Follows `started`, which stays the caller's to close, and every process
  // of its tree: through `job` where the installer was started in one
  // (every process it starts joins it, however short its life), else by
  // their parents' ids in snapshots of the system's processes. Nothing can
  // be followed when `started` is null (the shell handed over no process) or
  // its id or start time can't be read.
  InstallerProcesses(HANDLE started, HANDLE job, const InstallerPlaces& places);
  ~InstallerProcesses();
  InstallerProcesses(const InstallerProcesses&) = delete;
  InstallerProcesses& operator=(const InstallerProcesses&) = delete;
  InstallerProcesses(InstallerProcesses&&) = delete;
  InstallerProcesses& operator=(InstallerProcesses&&) = delete;

  // Whether the tree can be followed: false from the first look that failed,
  // a snapshot's table that overflowed, or a process that can't be waited on.
  // The caller then judges by other means.
  [[nodiscard]] bool Followed() const { return followed_; }
  [[nodiscard]] bool InJob() const { return job_ != nullptr; }
  // Whether a process of the tree was out of sight (it refused to be opened,
  // its times could not be read, or there was no room for it): it may run on
  // after all those followed have ended.
  [[nodiscard]] bool MissedAny() const { return missed_; }

  // Whether every process the launcher waits for has ended. Afterwards
  // OthersRun tells whether other processes of the tree still run.
  bool WaitedForEnded();
  [[nodiscard]] bool OthersRun() const { return othersRun_; }

  // Looks for the processes of the tree started since the last look: the
  // job's list, or a snapshot. Returns whether one the launcher waits for
  // was among them, or may have been.
  bool FindNewProcesses();

  // The waited-for process that ended last (after a hand-over, the one that
  // did the work), handed over to the caller to ask for its exit code and
  // close. Null when that is the started process, which is the caller's
  // already, or when the order can't be told. Meant for when
  // WaitedForEnded().
  HANDLE TakeLastEnded();

 private:
  struct Process {
    DWORD id;
    HANDLE handle;
    // When it started and ended, in the system's 100 ns units.
    std::uint64_t startedAt;
    std::uint64_t endedAt;
    // In the order found, which breaks a tie of both times: a child is found
    // after its parent, and ends its parent's work.
    std::size_t found;
    bool waitedFor;
    bool ended;
  };

  // Keeps `handle` to the process `id`, judged whether it is waited for;
  // false when there is no room.
  bool Add(DWORD id, HANDLE handle, std::uint64_t startedAt);
  void Drop(std::size_t index);
  [[nodiscard]] const Process* Find(DWORD id) const;
  [[nodiscard]] static bool EndedLater(const Process& first, const Process& second);

  // What became of a process a look named.
  enum class Look : std::uint8_t {
    Left,       // gone, a stranger's now, or out of sight
    NoRoom,     // a member, but the table is full: the next look tries again
    Unsure,     // may be the member listed: the next look asks again, and
                // till then it may be one the launcher waits for
    Held,       // followed, not waited for
    WaitedFor,  // followed and waited for
  };

  bool FindInJob();
  bool FindInSnapshot();
  // Opens the process `id`, listed by the job at `listedBy`, and keeps it if
  // it is still the member listed.
  Look Join(DWORD id, std::uint64_t listedBy);
  // Follows the process `id`, seen in a snapshot taken at `seenBy` as a child
  // of `parent`. Returns whether it is waited for.
  bool Follow(DWORD id, const Process& parent, std::uint64_t seenBy);
  // In a job, ended processes are let go (but the one that ended last), so
  // that an installer running many short helpers never fills the table.
  void ForgetEnded();

  Process processes_[InstallerProcessCapacity];
  std::size_t count_ = 0;
  std::size_t found_ = 0;
  HANDLE job_;
  // How many processes had ever joined the job when its list was last read
  // whole.
  DWORD joinedByLastList_ = 0;
  const InstallerPlaces& places_;
  bool followed_ = false;
  bool missed_ = false;
  bool othersRun_ = false;
  bool orderUnknown_ = false;
};
