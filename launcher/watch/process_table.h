// The processes of the installer's tree that the launcher follows while no
// window has come. Those it can open are held from the moment they are
// found, so that an id can't pass to another process while it is followed;
// those that refuse to be opened (an elevated tree under another account)
// are known by their id and their parent's only, and stand while a look
// still lists them. Both ways of finding the tree, the job's list and
// snapshots of the system's processes, fill the one table.
#pragma once

#include <cstddef>
#include <cstdint>

#include "launcher/watch/installer_places.h"
#include "launcher/watch/process_access.h"
#include "platform/windows_api.h"

// Room for the installer's processes that run at one time (and, without a
// job, for every one found): a bootstrapper, the engine it hands over to,
// and their helpers.
constexpr std::size_t InstallerProcessCapacity = 64;
// Room for the processes of the tree that refuse to be opened: under another
// account, every process of the tree but the started one.
constexpr std::size_t UnopenedProcessCapacity = 64;
// A member's place in a look that did not list it.
constexpr std::size_t NotListed = SIZE_MAX;

// What one look at the tree came to.
struct LookResult {
  // The look could not be had, or what it found could not be kept: the tree
  // can't be followed.
  bool failed;
  // A process the launcher waits for was among those found.
  bool foundWaitedFor;
  // A process of the tree is out of sight for good: its times can't be read.
  bool missedForGood;
  // Some processes of the tree were left out of this look for want of room:
  // they stand, and are asked about again at the next look, until each has
  // been taken or is listed no more.
  bool leftOut;
};

struct HeldProcess {
  DWORD id;
  HANDLE handle;
  std::uint64_t startedAt;
  std::uint64_t endedAt;
  // The check that first found it ended. Ends seen at different checks are
  // ordered by them, whatever the clock says: a clock set back between two
  // ends would otherwise turn their order round.
  unsigned endSeenAt;
  // Where it was found: the look, then its place in that look's list (the
  // order processes were made), whichever look of it confirmed it. Breaks a
  // tie of the times: a child is found after its parent, and ends its
  // parent's work.
  std::uint64_t found;
  // Where the current snapshot lists it.
  std::size_t listedAt;
  // Whether every running process older than it that names its id as its
  // parent's is known: the last look that listed it told them by its order,
  // and there was room to remember them. A process naming it that is none
  // of those is then its child, whatever any clock says, since its id can't
  // pass on while it is held.
  bool olderNamesakesKnown;
  bool waitedFor;
  // Whether its program could be read. Until it can (Wine names a process's
  // program only once the process has mapped it), it is not waited for, and
  // it is asked again at every check while it runs.
  bool programKnown;
  bool ended;
  // The current look left a child of it out for want of room: it is kept,
  // ended or not, so that the child is asked about again at the next look.
  bool keptForAChild;
};

struct UnopenedProcess {
  DWORD id;
  DWORD parentId;
  std::size_t listedAt;
  // The current look lists its id under another parent: it has ended, and
  // what names its id now is another's.
  bool idPassedOn;
  bool keptForAChild;
};

// What a wait that has just returned told of the handles it took: the
// first `runningCount` of `handles` were running as it returned, and
// `ended`, where not null, had ended.
struct WaitSeen {
  const HANDLE* handles;
  std::size_t runningCount;
  HANDLE ended;
};

class ProcessTable {
 public:
  explicit ProcessTable(const InstallerPlaces& places) : programs_(places) {}
  ~ProcessTable();
  ProcessTable(const ProcessTable&) = delete;
  ProcessTable& operator=(const ProcessTable&) = delete;
  ProcessTable(ProcessTable&&) = delete;
  ProcessTable& operator=(ProcessTable&&) = delete;

  // The started process, which stays the caller's to close; false when its
  // id or start time can't be read.
  bool HoldStarted(HANDLE started);

  // A look begins.
  void BeginLook() { ++looks_; }
  // Keeps `handle` to the process `id`, listed at `listedAt` by the current
  // look, judged whether it is waited for by its program (ProgramPlaces);
  // false, the handle closed, when there is no room.
  bool Hold(DWORD id, HANDLE handle, std::uint64_t startedAt, std::size_t listedAt);
  // Room for one more held process.
  [[nodiscard]] bool HasRoom() const { return heldCount_ < InstallerProcessCapacity; }
  // Whether the process held last is one the launcher waits for.
  [[nodiscard]] bool LastHeldIsWaitedFor() const;

  // Follows the process `id`, which refused to be opened, as a child of
  // `parentId` (0 where the job vouches for it); false when there is no room.
  bool FollowUnopened(DWORD id, DWORD parentId, std::size_t listedAt);
  [[nodiscard]] std::size_t UnopenedCount() const { return unopenedCount_; }

  [[nodiscard]] HeldProcess* FindHeld(DWORD id);
  [[nodiscard]] UnopenedProcess* FindUnopened(DWORD id);
  [[nodiscard]] bool Follows(DWORD id) const;
  // Where the current look lists the member `id`; NotListed when it doesn't,
  // or `id` is no member.
  [[nodiscard]] std::size_t ListedAt(DWORD id) const;

  // A look begins: no member is listed yet. Unopened members whose id it
  // lists under another parent are let go at once; those it does not list
  // have ended, and are let go once their children have been looked for.
  void ForgetWhereListed();
  void DropUnopenedWhoseIdPassedOn();
  void DropUnopenedNotListed();
  // The member `id` had a child left out of the current look for want of
  // room: it is not let go at the look's end.
  void KeepForAChild(DWORD id);
  // Every held member the current look lists has its older namesakes told
  // by that look's order (those without room to remember them are then
  // marked otherwise).
  void MarkListedNamesakesKnown();

  // Whether every held process the launcher waits for has ended; false when
  // one can't be waited on (`unwaitable`). `check` numbers this check among
  // the others. A process whose program could not be read yet is judged
  // again first. Afterwards OthersRun tells whether held processes it does
  // not wait for still run. Asking again what a wait has just told (`seen`)
  // would tell nothing new.
  bool HeldWaitedForEnded(unsigned check, const WaitSeen& seen, bool* unwaitable);
  [[nodiscard]] bool OthersRun() const { return othersRun_; }
  // Into `handles`, for a wait, the held processes not yet seen to end,
  // those the launcher waits for first; returns how many, at most
  // `capacity`.
  std::size_t RunningHandles(HANDLE* handles, std::size_t capacity) const;

  // Lets go of the ended processes but the waited-for one that ended last,
  // so that an installer running many short helpers never fills the table.
  // Without a job, only once a look has been made since their ends were
  // seen: a snapshot names children by their parent's id, which only a
  // parent still held keeps.
  void ForgetEnded();

  // The waited-for process that ended last (after a hand-over, the one that
  // did the work), handed over to the caller; null when that is the started
  // process, which is the caller's already, or when the order can't be told.
  HANDLE TakeLastEnded();

 private:
  [[nodiscard]] std::size_t HeldIndex(DWORD id) const;
  [[nodiscard]] std::size_t UnopenedIndex(DWORD id) const;
  void Drop(std::size_t index);
  [[nodiscard]] static bool EndedLater(const HeldProcess& first, const HeldProcess& second);

  HeldProcess held_[InstallerProcessCapacity] = {};
  std::size_t heldCount_ = 0;
  std::uint64_t looks_ = 0;
  UnopenedProcess unopened_[UnopenedProcessCapacity] = {};
  std::size_t unopenedCount_ = 0;
  ProgramPlaces programs_;
  bool othersRun_ = false;
  bool orderUnknown_ = false;
};
