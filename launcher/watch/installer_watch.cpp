#include "launcher/watch/installer_watch.h"

#include "launcher/watch/installer_places.h"
#include "launcher/watch/installer_processes.h"
#include "launcher/watch/watch_wakes.h"

namespace {

// Anything but "still running" counts as ended, so that a handle the system
// cannot wait on never holds the launcher for ever.
bool HasEnded(HANDLE process) { return WaitForSingleObject(process, 0) != WAIT_TIMEOUT; }

// While no window has come and the processes waited for run, a look for
// what they start comes this often.
constexpr DWORD NewProcessesLookMs = 1000;

// While no window has come: whether the installer is over. Its processes,
// where they can be followed, end it once those the launcher waits for have
// ended and a look finds no new one (a little later while others of the
// tree run, or HandoverGraceMs later where one was out of sight); else the
// started process's end and the grace after it. `result` gets the process
// that ended last, where there is one to hand over.
class InstallerEnd {
 public:
  InstallerEnd(const SetupStart& start, const InstallerPlaces& places, DWORD now)
      : installer_(start.process), processes_(start.process, start.job, places), lastLookAt_(now),
        lastLookForNewAt_(now) {}

  // Judged at the tick count `now`, at a poll or at a wake.
  bool Reached(HANDLE* result, DWORD now) {
    lastLookAt_ = now;
    if (processes_.Followed()) {
      // Judged before the look: a process started before its parent ended
      // is listed by it.
      const bool ended = processes_.WaitedForEnded({waited_, seenRunning_, nullptr});
      seenRunning_ = 0;
      bool found = false;
      // What starts matters once those waited for have ended: it is looked
      // for then at every look, and else once a second, which holds most of
      // a long hand-over's processes before their parent ends (a job's look
      // costs a call, its count of processes, and its list when that has
      // grown; a snapshot of every process, more). So are they while a
      // process stands that only a look sees end (one that can't be
      // opened, or one there was no room for).
      if (processes_.LooksEveryPoll() || ended || now - lastLookForNewAt_ >= NewProcessesLookMs) {
        lastLookForNewAt_ = now;
        found = processes_.FindNewProcesses();
      }
      if (processes_.Followed()) {
        // A process known only by a look's list is judged by the look itself.
        if (!ended || found || processes_.ListedStand()) {
          settling_ = false;
          return false;
        }
        if (!settling_) {
          settling_ = true;
          endedAt_ = now;
        }
        const DWORD since = now - endedAt_;
        if ((processes_.OthersRun() && since < HandOverSettleMs) ||
            (processes_.MissedAny() && since < HandoverGraceMs)) {
          return false;
        }
        *result = processes_.TakeLastEnded();
        return true;
      }
    }
    if (!HasEnded(installer_)) {
      return false;
    }
    if (!installerEndSeen_) {
      installerEndSeen_ = true;
      installerEndedAt_ = now;
    }
    return now - installerEndedAt_ >= HandoverGraceMs;
  }

  // Waits for the next look: until the tick count `pollDue`, or at once
  // where a process's end or a job's message may end the installer.
  // Returns whether the poll came. A settle or a grace ends at a poll, as
  // it began at one or at a wake: a program named late (as Wine names one)
  // is judged at the same looks either way.
  bool WaitForNextLook(WatchWakes* wakes, DWORD pollDue) {
    for (;;) {
      const std::size_t count =
          processes_.Followed() ? processes_.WakeHandles(waited_, WakeHandleCapacity) : 0;
      std::size_t signalled = 0;
      const Wake wake = wakes->WaitUntil(pollDue, waited_, count, &signalled);
      // A wait names the signalled handle of least index: those before it
      // were running.
      // NOLINTNEXTLINE(cppcoreguidelines-pro-bounds-constant-array-index)
      if (wake == Wake::Signalled && !processes_.WakeMayEnd({waited_, signalled, waited_[signalled]})) {
        continue;
      }
      seenRunning_ = wake == Wake::Poll ? count : wake == Wake::Signalled ? signalled : 0;
      if (!IsPoll(wake)) {
        KeepLookSpacing(lastLookAt_);
      }
      // A wake at the poll's time serves as the poll.
      return MsUntil(pollDue, GetTickCount()) == 0;
    }
  }

 private:
  HANDLE installer_;
  InstallerProcesses processes_;
  DWORD lastLookAt_;
  DWORD lastLookForNewAt_;
  // The handles of the last wait; the first `seenRunning_` were seen running
  // as it returned.
  HANDLE waited_[WakeHandleCapacity] = {};
  std::size_t seenRunning_ = 0;
  // Since when all the launcher waits for have ended and no look found
  // more; and since when the started process is known to have ended.
  bool settling_ = false;
  DWORD endedAt_ = 0;
  bool installerEndSeen_ = false;
  DWORD installerEndedAt_ = 0;
};

// With the window come: until it is gone. The window's destruction or
// hiding, and its process's end, wake the watch at once; a window that
// goes while its process runs on, where the system tells no event, is seen
// gone at the next poll.
void WaitForWindowToGo(const ExistingSetupWindows& existing, HANDLE owner, WatchWakes* wakes) {
  wakes->FollowWindow(SetupWindowSeen, WindowProcessId(SetupWindowSeen));
  bool ownerRuns = owner != nullptr;
  DWORD pollDue = GetTickCount() + SetupWindowPollMs;
  while (SetupWindowFound) {
    std::size_t signalled = 0;
    const DWORD lookedAt = GetTickCount();
    const Wake wake = wakes->WaitUntil(pollDue, &owner, ownerRuns ? 1 : 0, &signalled);
    // A process's handle stays signalled: waited on once.
    ownerRuns = ownerRuns && wake != Wake::Signalled;
    if (!IsPoll(wake)) {
      KeepLookSpacing(lookedAt);
    }
    HWND followed = SetupWindowSeen;
    PollForSetupWindow(&existing);
    if (IsPoll(wake)) {
      pollDue = GetTickCount() + SetupWindowPollMs;
    }
    if (SetupWindowFound && SetupWindowSeen != followed) {
      wakes->FollowWindow(SetupWindowSeen, WindowProcessId(SetupWindowSeen));
    }
  }
}

}  // namespace

SetupWatch WaitForSetupWindow(const SetupStart& start, const InstallerPlaces& places,
                              const ExistingSetupWindows& existing) {
  SetupWatch watch = {nullptr, false};
  WatchWakes wakes;
  InstallerEnd end(start, places, GetTickCount());
  // Whatever an earlier watch left: this one has seen no window yet.
  SetupWindowFound = false;
  DWORD pollDue = 0;
  bool polled = true;
  for (;;) {
    // The window's coming is the poll's to see: no event tells it, and a
    // wake that saw a window no poll would (a splash of a few milliseconds
    // as a bootstrapper hands over) would end the wait at its going.
    if (polled) {
      PollForSetupWindow(&existing);
      if (SetupWindowFound) {
        // Opened at once, while the window still stands, so that its
        // process can't have ended and handed its id to another.
        watch.resultProcess = OpenWindowOwner(SetupWindowSeen);
        break;
      }
      pollDue = GetTickCount() + SetupWindowPollMs;
    }
    polled = end.WaitForNextLook(&wakes, pollDue);
    if (end.Reached(&watch.resultProcess, GetTickCount())) {
      return watch;
    }
  }
  // From here on the title alone is watched: no snapshots.
  watch.windowSeen = true;
  WaitForWindowToGo(existing, watch.resultProcess, &wakes);
  return watch;
}
