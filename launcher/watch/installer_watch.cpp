#include "launcher/watch/installer_watch.h"

#include "launcher/watch/installer_places.h"
#include "launcher/watch/installer_processes.h"

namespace {

// Anything but "still running" counts as ended, so that a handle the system
// cannot wait on never holds the launcher for ever.
bool HasEnded(HANDLE process) { return WaitForSingleObject(process, 0) != WAIT_TIMEOUT; }

// While no window has come and the installer runs without a job, a
// snapshot of the system's processes every this many polls finds what its
// processes start.
constexpr unsigned ProcessSnapshotPolls = 5;

// While no window has come: whether the installer is over. Its processes,
// where they can be followed, end it once those the launcher waits for have
// ended and a look finds no new one (a little later while others of the
// tree run, or HandoverGraceMs later where one was out of sight); else the
// started process's end and the grace after it. `result` gets the process
// that ended last, where there is one to hand over.
class InstallerEnd {
 public:
  InstallerEnd(const SetupStart& start, const InstallerPlaces& places)
      : installer_(start.process), processes_(start.process, start.job, places) {}

  bool Reached(HANDLE* result) {
    if (processes_.Followed()) {
      // Judged before the look: a process started before its parent ended
      // is listed by it.
      const bool ended = processes_.WaitedForEnded();
      bool found = false;
      // A job costs one call a poll (its count of processes; its list only
      // when that has grown). A snapshot of every process costs more: once a
      // second, and at every poll once all that are waited for have ended,
      // or while a process stands that only a snapshot sees end (one that
      // can't be opened, or one there was no room for).
      if (processes_.LooksEveryPoll() || ended || ++pollsSinceSnapshot_ >= ProcessSnapshotPolls) {
        pollsSinceSnapshot_ = 0;
        found = processes_.FindNewProcesses();
      }
      if (processes_.Followed()) {
        // A process known only by a look's list is judged by the look itself.
        if (!ended || found || processes_.ListedStand()) {
          pollsSinceEnded_ = 0;
          return false;
        }
        ++pollsSinceEnded_;
        if ((processes_.OthersRun() && pollsSinceEnded_ <= HandOverSettlePolls) ||
            (processes_.MissedAny() && pollsSinceEnded_ <= HandoverGracePolls)) {
          return false;
        }
        *result = processes_.TakeLastEnded();
        return true;
      }
    }
    return HasEnded(installer_) && ++pollsSinceInstallerEnded_ > HandoverGracePolls;
  }

 private:
  HANDLE installer_;
  InstallerProcesses processes_;
  unsigned pollsSinceSnapshot_ = 0;
  unsigned pollsSinceEnded_ = 0;
  unsigned pollsSinceInstallerEnded_ = 0;
};

}  // namespace

SetupWatch WaitForSetupWindow(const SetupStart& start, const InstallerPlaces& places,
                              const ExistingSetupWindows& existing) {
  SetupWatch watch = {nullptr, false};
  InstallerEnd end(start, places);
  // Whatever an earlier watch left: this one has seen no window yet.
  SetupWindowFound = false;
  // The flag is tested before each pass, so the pass that finds the window
  // still ends with its pause.
  while (!SetupWindowFound) {
    PollForSetupWindow(&existing);
    // Opened at once, while the window still stands, so that its process
    // can't have ended and handed its id to another.
    if (SetupWindowFound) {
      watch.resultProcess = OpenWindowOwner(SetupWindowSeen);
    }
    Sleep(SetupWindowPollMs);
    if (!SetupWindowFound && end.Reached(&watch.resultProcess)) {
      return watch;
    }
  }
  // From here on the title alone is watched: no snapshots.
  watch.windowSeen = true;
  while (SetupWindowFound) {
    Sleep(SetupWindowPollMs);
    PollForSetupWindow(&existing);
  }
  return watch;
}

