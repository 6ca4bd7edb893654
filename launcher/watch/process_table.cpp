/*
 * Keeps two fixed arrays of the installer's tree: held processes, opened and kept open, and
 * unopened ones known by id and parent id only. Slot 0 of the held array is the started process,
 * set by HoldStarted; it is never closed, dropped or handed out. Looks fill both arrays through
 * Hold and FollowUnopened, marking where each member is listed, and the drop methods prune members
 * after a look. Checks then mark ends through HeldWaitedForEnded, ForgetEnded frees the ended
 * ones, and TakeLastEnded finally picks the handle to hand over.
 */
#include "launcher/watch/process_table.h"

#include <initializer_list>

namespace {

constexpr DWORD NoWait = 0;
constexpr std::size_t StartedIndex = 0;
// A place in a look's list takes the low half of where a process was found.
constexpr unsigned LookShift = 32;

// What `process` is, as `seen` tells or else as the system answers now.
// A handle is compared, never written through.
// cppcheck-suppress constParameter
DWORD StateOf(HANDLE process, const WaitSeen& seen) {
  // A handle the wait has just reported signalled counts as ended without asking the system again.
  if (process == seen.ended) {
    return WAIT_OBJECT_0;
  }
  // Handles the wait held before its signalled one were running when it returned.
  for (std::size_t index = 0; index < seen.runningCount; ++index) {
    if (seen.handles[index] == process) {  // NOLINT(cppcoreguidelines-pro-bounds-pointer-arithmetic)
      return WAIT_TIMEOUT;
    }
  }
  // Otherwise a zero-timeout wait, which may also return WAIT_FAILED; the caller treats that as
  // unwaitable.
  return WaitForSingleObject(process, NoWait);
}

}  // namespace

ProcessTable::~ProcessTable() {
  // The started process is the caller's.
  for (std::size_t index = StartedIndex + 1; index < heldCount_; ++index) {
    CloseHandle(held_[index].handle);
  }
}

bool ProcessTable::HoldStarted(HANDLE started) {
  const DWORD id = GetProcessId(started);
  std::uint64_t startedAt = 0;
  std::uint64_t endedAt = 0;
  if (id == 0 || !ReadProcessTimes(started, &startedAt, &endedAt)) {
    return false;
  }
  // The started process is always waited for and its program counts as known; its found of 0 sorts
  // before any found by a look.
  held_[StartedIndex] = {id, started, startedAt, 0, 0, 0, NotListed, false, true, true, false, false};
  heldCount_ = 1;
  return true;
}

bool ProcessTable::Hold(DWORD id, HANDLE handle, std::uint64_t startedAt, std::size_t listedAt) {
  if (heldCount_ == InstallerProcessCapacity) {
    // Closed here, so a caller must not use the handle after a false return.
    CloseHandle(handle);
    return false;
  }
  const ProgramPlace place = programs_.Of(handle);
  const bool waitedFor = place == ProgramPlace::Installers;
  // Look count in the high half, list place in the low: look 3, place 7 gives (3 << 32) | 7, above
  // any value from look 2.
  const std::uint64_t found = (looks_ << LookShift) | listedAt;
  held_[heldCount_++] = {id,    handle,    startedAt, 0, 0, found, listedAt,
                         false, waitedFor, place != ProgramPlace::Unknown, false, false};
  // Found running: it may yet start what the launcher waits for.
  othersRun_ = othersRun_ || !waitedFor;
  return true;
}

bool ProcessTable::LastHeldIsWaitedFor() const {
  return heldCount_ != 0 && held_[heldCount_ - 1].waitedFor;
}

bool ProcessTable::FollowUnopened(DWORD id, DWORD parentId, std::size_t listedAt) {
  if (unopenedCount_ == UnopenedProcessCapacity) {
    return false;
  }
  unopened_[unopenedCount_++] = {id, parentId, listedAt, false, false};
  return true;
}

// Returns heldCount_ when absent, the end index that FindHeld and Follows test.
std::size_t ProcessTable::HeldIndex(DWORD id) const {
  std::size_t index = 0;
  while (index < heldCount_ && held_[index].id != id) {
    ++index;
  }
  return index;
}

std::size_t ProcessTable::UnopenedIndex(DWORD id) const {
  std::size_t index = 0;
  while (index < unopenedCount_ && unopened_[index].id != id) {
    ++index;
  }
  return index;
}

HeldProcess* ProcessTable::FindHeld(DWORD id) {
  const std::size_t index = HeldIndex(id);
  return index != heldCount_ ? &held_[index] : nullptr;
}

UnopenedProcess* ProcessTable::FindUnopened(DWORD id) {
  const std::size_t index = UnopenedIndex(id);
  return index != unopenedCount_ ? &unopened_[index] : nullptr;
}

bool ProcessTable::Follows(DWORD id) const {
  return HeldIndex(id) != heldCount_ || UnopenedIndex(id) != unopenedCount_;
}

std::size_t ProcessTable::ListedAt(DWORD id) const {
  const std::size_t held = HeldIndex(id);
  if (held != heldCount_) {
    return held_[held].listedAt;
  }
  const std::size_t unopened = UnopenedIndex(id);
  return unopened != unopenedCount_ ? unopened_[unopened].listedAt : NotListed;
}

void ProcessTable::ForgetWhereListed() {
  for (std::size_t index = 0; index < heldCount_; ++index) {
    held_[index].listedAt = NotListed;
    held_[index].keptForAChild = false;
  }
  for (std::size_t index = 0; index < unopenedCount_; ++index) {
    unopened_[index].listedAt = NotListed;
    unopened_[index].keptForAChild = false;
  }
}

// An id that is neither held nor unopened is ignored.
void ProcessTable::KeepForAChild(DWORD id) {
  if (HeldProcess* held = FindHeld(id)) {
    held->keptForAChild = true;
  } else if (UnopenedProcess* unopened = FindUnopened(id)) {
    unopened->keptForAChild = true;
  }
}

void ProcessTable::MarkListedNamesakesKnown() {
  for (std::size_t index = 0; index < heldCount_; ++index) {
    HeldProcess& process = held_[index];
    if (process.listedAt != NotListed) {
      process.olderNamesakesKnown = true;
    }
  }
}

void ProcessTable::DropUnopenedWhoseIdPassedOn() {
  for (std::size_t index = 0; index < unopenedCount_;) {
    if (unopened_[index].idPassedOn) {
      // Swap-removal: the last entry fills the slot and the index stays, so it is checked next;
      // order is not kept.
      unopened_[index] = unopened_[--unopenedCount_];
    } else {
      ++index;
    }
  }
}

void ProcessTable::DropUnopenedNotListed() {
  for (std::size_t index = 0; index < unopenedCount_;) {
    if (unopened_[index].listedAt == NotListed && !unopened_[index].keptForAChild) {
      unopened_[index] = unopened_[--unopenedCount_];
    } else {
      ++index;
    }
  }
}

// A wait failure returns at once, so later members stay unchecked and othersRun_ covers only those
// before it.
bool ProcessTable::HeldWaitedForEnded(unsigned check, const WaitSeen& seen, bool* unwaitable) {
  bool allEnded = true;
  othersRun_ = false;
  *unwaitable = false;
  for (std::size_t index = 0; index < heldCount_; ++index) {
    HeldProcess& process = held_[index];
    if (process.ended) {
      continue;
    }
    const DWORD state = StateOf(process.handle, seen);
    // Re-read while running, so a process once unknown may become waited for at a later check.
    if (state == WAIT_TIMEOUT && !process.programKnown) {
      const ProgramPlace place = programs_.Of(process.handle);
      process.waitedFor = place == ProgramPlace::Installers;
      process.programKnown = place != ProgramPlace::Unknown;
    }
    if (state == WAIT_TIMEOUT) {
      // Any running waited-for process makes the result false; any running process that is not
      // waited for sets othersRun_.
      allEnded = allEnded && !process.waitedFor;
      othersRun_ = othersRun_ || !process.waitedFor;
      continue;
    }
    if (state != WAIT_OBJECT_0) {
      *unwaitable = true;
      return false;
    }
    process.ended = true;
    // Set once: an ended member is skipped at every later check.
    process.endSeenAt = check;
    // Read again: Wine dates a process just made wrongly for a moment.
    orderUnknown_ = orderUnknown_ || !ReadProcessTimes(process.handle, &process.startedAt, &process.endedAt);
  }
  return allEnded;
}

std::size_t ProcessTable::RunningHandles(HANDLE* handles, std::size_t capacity) const {
  std::size_t count = 0;
  // Two passes put waited-for handles first, so a small capacity cuts the others: with capacity 2
  // and running members other A, waited B and waited C, it yields B and C.
  for (const bool waitedFor : {true, false}) {
    for (std::size_t index = 0; index < heldCount_ && count < capacity; ++index) {
      if (!held_[index].ended && held_[index].waitedFor == waitedFor) {
        handles[count++] = held_[index].handle;  // NOLINT(cppcoreguidelines-pro-bounds-pointer-arithmetic)
      }
    }
  }
  return count;
}

// Keys in turn: the check that saw the end, then end time, start time, and found; all equal gives
// false.
bool ProcessTable::EndedLater(const HeldProcess& first, const HeldProcess& second) {
  if (first.endSeenAt != second.endSeenAt) {
    return first.endSeenAt > second.endSeenAt;
  }
  if (first.endedAt != second.endedAt) {
    return first.endedAt > second.endedAt;
  }
  if (first.startedAt != second.startedAt) {
    return first.startedAt > second.startedAt;
  }
  return first.found > second.found;
}

void ProcessTable::Drop(std::size_t index) {
  CloseHandle(held_[index].handle);
  // The caller must not advance the index after this, since the last entry now fills it.
  held_[index] = held_[--heldCount_];
}

void ProcessTable::ForgetEnded() {
  // heldCount_ here means none found yet.
  std::size_t last = heldCount_;
  for (std::size_t index = 0; index < heldCount_; ++index) {
    const HeldProcess& process = held_[index];
    if (process.ended && process.waitedFor &&
        (last == heldCount_ || EndedLater(process, held_[last]))) {
      last = index;
    }
  }
  // Ids are unique in the table, and stay put while others are dropped.
  const DWORD lastId = last != heldCount_ ? held_[last].id : 0;
  // From index 1, so the started process is never dropped, nor is a member kept for a child or the
  // last-ended waited-for one.
  for (std::size_t index = StartedIndex + 1; index < heldCount_;) {
    const HeldProcess& process = held_[index];
    if (process.ended && !process.keptForAChild && (!process.waitedFor || process.id != lastId)) {
      Drop(index);
    } else {
      ++index;
    }
  }
}

HANDLE ProcessTable::TakeLastEnded() {
  if (orderUnknown_) {
    return nullptr;
  }
  // The started process is the baseline: another member wins only if it ended later than it.
  std::size_t last = StartedIndex;
  for (std::size_t index = StartedIndex + 1; index < heldCount_; ++index) {
    const HeldProcess& process = held_[index];
    if (process.waitedFor && process.ended && EndedLater(process, held_[last])) {
      last = index;
    }
  }
  // The started process is the caller's already.
  if (last == StartedIndex) {
    return nullptr;
  }
  HANDLE taken = held_[last].handle;
  // Removed without closing: the caller now owns the handle and the destructor will not close it.
  held_[last] = held_[--heldCount_];
  return taken;
}
