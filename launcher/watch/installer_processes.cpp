#include "launcher/watch/installer_processes.h"

InstallerProcesses::InstallerProcesses(HANDLE started, HANDLE job, const InstallerPlaces& places)
    : table_(places),
      byJob_(job),
      inJob_(job != nullptr),
      followed_(started != nullptr && table_.HoldStarted(started)) {
  // At once, while the installer surely runs: what it starts is looked for
  // next only once a second, or at its end.
  if (followed_) {
    Absorb(inJob_ ? byJob_.Look(&table_) : bySnapshots_.Look(&table_));
  }
}

void InstallerProcesses::Absorb(const LookResult& result) {
  lookFailed_ = result.failed;
  if (result.failed) {
    // A look may fail once on a busy machine: it took and let go of
    // nothing, and the next poll looks again. Only looks that fail from the
    // first, or for the grace in a row, end the following.
    followed_ = followed_ && anyLookHad_ && ++failedLooksInARow_ <= FailedLooksBeforeGivingUp;
    return;
  }
  anyLookHad_ = true;
  failedLooksInARow_ = 0;
  missedForGood_ = missedForGood_ || result.missedForGood;
  leftOut_ = result.leftOut;
}

bool InstallerProcesses::WaitedForEnded(const WaitSeen& seen) {
  bool unwaitable = false;
  const bool ended = table_.HeldWaitedForEnded(++checks_, seen, &unwaitable);
  // A process that can't be waited on can't be followed either.
  if (unwaitable) {
    followed_ = false;
    return false;
  }
  // A snapshot names children by their parent's id, which only a parent
  // still held keeps: without a job, ended processes are let go only once a
  // look has found their children.
  if (inJob_) {
    table_.ForgetEnded();
  }
  return ended;
}

bool InstallerProcesses::FindNewProcesses() {
  if (!followed_) {
    return false;
  }
  const LookResult result = inJob_ ? byJob_.Look(&table_) : bySnapshots_.Look(&table_);
  Absorb(result);
  if (!inJob_ && !result.failed) {
    table_.ForgetEnded();
  }
  return result.foundWaitedFor;
}

std::size_t InstallerProcesses::WakeHandles(HANDLE* handles, std::size_t capacity) {
  std::size_t count = 0;
  // The port tells what no handle held does: the end of a member that can't
  // be opened, or was left out for want of room. Without one, every start
  // and end of a short helper would wake the launcher for nothing.
  if (inJob_ && capacity != 0 && ListedStand() && byJob_.TiedPort() != nullptr) {
    handles[count++] = byJob_.Port();
  }
  // NOLINTNEXTLINE(cppcoreguidelines-pro-bounds-pointer-arithmetic)
  return count + table_.RunningHandles(handles + count, capacity - count);
}

bool InstallerProcesses::WakeMayEnd(const WaitSeen& seen) {
  // The end of a member that can't be opened ends nothing while a process
  // waited for runs.
  if (seen.ended == byJob_.Port()) {
    const WaitSeen running = {seen.handles, seen.runningCount, nullptr};
    return byJob_.TakeMessages(&table_) && (WaitedForEnded(running) || !followed_);
  }
  // A check marks the process ended, so that no wait counts it again.
  return WaitedForEnded(seen) || !followed_;
}
