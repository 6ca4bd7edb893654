// Following the installer's own processes while its window has not come. A
// quiet install, an installer that fails before its window, or one whose
// title differs shows no window; following its processes ends the wait when
// the installer ends, with the exit code of the process that really did the
// work, and never waits for the program the installer runs at its end.
#pragma once

#include "launcher/watch/installer_places.h"
#include "launcher/watch/process_table.h"
#include "launcher/watch/tree_by_job.h"
#include "launcher/watch/tree_by_snapshots.h"
#include "platform/windows_api.h"

// Looks that fail in a row, once one has been had, before the tree is given
// up for lost: 45 s of polls, the grace the launcher gives a started
// process it can't follow.
constexpr unsigned FailedLooksBeforeGivingUp = 225;

// The installer's tree, found through its job or by snapshots. The launcher
// waits for the started process, for those that run one of the installer's
// own programs (ProgramPlaces) and for those it can't open; the
// others are followed only to see what they start.
class InstallerProcesses {
 public:
  // Follows `started`, which stays the caller's to close, and every process
  // of its tree: through `job` where the installer was started in one, else
  // by snapshots, the first taken at once, while the installer surely runs,
  // so that the order of the list tells its children from older processes
  // that name its id as their parent's. Nothing can be followed when
  // `started` is null (the shell handed over no process) or its id or start
  // time can't be read.
  InstallerProcesses(HANDLE started, HANDLE job, const InstallerPlaces& places);

  // Whether the tree can be followed: false where the first look failed,
  // looks failed for FailedLooksBeforeGivingUp polls in a row, or a process
  // can't be waited on.
  // The caller then judges by other means.
  [[nodiscard]] bool Followed() const { return followed_; }
  // Whether a look is due at every poll: while processes stand that only a
  // look sees end.
  [[nodiscard]] bool LooksEveryPoll() const { return ListedStand(); }
  // Whether a process of the tree is out of sight for good (its times could
  // not be read): it may run on after all those followed have ended.
  [[nodiscard]] bool MissedAny() const { return missedForGood_; }

  // Whether every process the launcher holds and waits for has ended.
  // Afterwards OthersRun tells whether other processes of the tree still
  // run. `seen`: what a wait has just told of the handles it took.
  bool WaitedForEnded(const WaitSeen& seen);
  // Whether the last look listed a process of the tree that the launcher
  // knows by that alone (one that can't be opened, or one there was no room
  // for), or failed: it is waited for all the same, while a look lists it,
  // and nothing ends while looks fail.
  [[nodiscard]] bool ListedStand() const {
    return table_.UnopenedCount() != 0 || leftOut_ || lookFailed_;
  }
  [[nodiscard]] bool OthersRun() const { return table_.OthersRun(); }

  // Looks for the processes of the tree started since the last look. Returns
  // whether one the launcher waits for was among them.
  bool FindNewProcesses();

  // Into `handles`, for a wait, those whose signal may end the installer:
  // the job's port while a process stands that only a look sees end, then
  // the processes held that run, those waited for first; returns how many,
  // at most `capacity`.
  std::size_t WakeHandles(HANDLE* handles, std::size_t capacity);
  // After `seen.ended`, one of those, woke the wait: whether the installer
  // may be over, so that a look is due at once.
  bool WakeMayEnd(const WaitSeen& seen);

  // The waited-for process that ended last, handed over to the caller to ask
  // for its exit code and close (ProcessTable::TakeLastEnded). An unopened
  // process never gives it: its code can't be read.
  HANDLE TakeLastEnded() { return table_.TakeLastEnded(); }

 private:
  void Absorb(const LookResult& result);

  ProcessTable table_;
  TreeByJob byJob_;
  TreeBySnapshots bySnapshots_;
  bool inJob_;
  bool followed_;
  bool missedForGood_ = false;
  bool leftOut_ = false;
  bool lookFailed_ = false;
  bool anyLookHad_ = false;
  unsigned failedLooksInARow_ = 0;
  unsigned checks_ = 0;
};
