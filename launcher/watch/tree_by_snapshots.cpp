#include "launcher/watch/tree_by_snapshots.h"

namespace {

// A process snapshot covers every process; the id is for module snapshots.
constexpr DWORD AnyProcess = 0;

// Walks `snapshot` from its start; false when it holds no (further) entry.
bool FirstEntry(HANDLE snapshot, PROCESSENTRY32W* entry) {
  *entry = {};
  entry->dwSize = sizeof *entry;
  return Process32FirstW(snapshot, entry) != FALSE;
}

bool NextEntry(HANDLE snapshot, PROCESSENTRY32W* entry) {
  return Process32NextW(snapshot, entry) != FALSE;
}

// When a held parent started, read again now: Wine dates a process just made
// wrongly for a moment, later than any child of its can have started.
std::uint64_t StartOf(HeldProcess* parent) {
  std::uint64_t startedAt = 0;
  std::uint64_t endedAt = 0;
  if (ReadProcessTimes(parent->handle, &startedAt, &endedAt)) {
    parent->startedAt = startedAt;
  }
  return parent->startedAt;
}

}  // namespace

TreeBySnapshots::~TreeBySnapshots() {
  for (std::size_t index = 0; index < namesakeCount_; ++index) {
    if (namesakes_[index].handle != nullptr) {
      CloseHandle(namesakes_[index].handle);
    }
  }
}

LookResult TreeBySnapshots::Look(ProcessTable* table) {
  LookResult result = {};
  // Read before the snapshot: a process that started before this reading
  // existed when the snapshot was taken.
  const std::uint64_t lookedBefore = SystemClockNow();
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, AnyProcess);
  if (snapshot == INVALID_HANDLE_VALUE) {
    result.failed = true;
    return result;
  }
  table->BeginLook();
  MarkWhereListed(snapshot, table);
  table->DropUnopenedWhoseIdPassedOn();
  candidateCount_ = 0;
  leftOutCount_[1 - lastLeftOut_] = 0;
  if (FindCandidates(snapshot, table, &result)) {
    Confirm(table, lookedBefore, &result);
  }
  // A failed look leaves out nothing new: the last one's stay remembered.
  if (!result.failed) {
    lastLeftOut_ = 1 - lastLeftOut_;
  }
  // Only now: an unopened member that ended since the last look may have
  // started what runs on, and its children were looked for above (unless
  // the confirming snapshot failed, when the next look looks again).
  if (!result.failed) {
    table->DropUnopenedNotListed();
  }
  RememberOlderNamesakes(snapshot, table);
  CloseHandle(snapshot);
  return result;
}

// Where the snapshot lists each member. An unopened member is still there
// only where its id is listed under the same parent; listed under another,
// the id has passed on.
void TreeBySnapshots::MarkWhereListed(HANDLE snapshot, ProcessTable* table) {
  table->ForgetWhereListed();
  for (std::size_t index = 0; index < namesakeCount_; ++index) {
    namesakes_[index].listed = false;
  }
  PROCESSENTRY32W entry = {};
  std::size_t position = 0;
  for (bool listed = FirstEntry(snapshot, &entry); listed; listed = NextEntry(snapshot, &entry), ++position) {
    if (HeldProcess* held = table->FindHeld(entry.th32ProcessID)) {
      held->listedAt = position;
    } else if (UnopenedProcess* unopened = table->FindUnopened(entry.th32ProcessID)) {
      if (unopened->parentId == entry.th32ParentProcessID) {
        unopened->listedAt = position;
      } else {
        unopened->idPassedOn = true;
      }
    }
    for (std::size_t index = 0; index < namesakeCount_; ++index) {
      Namesake& namesake = namesakes_[index];
      namesake.listed = namesake.listed || (namesake.id == entry.th32ProcessID &&
                                            namesake.parentId == entry.th32ParentProcessID);
    }
  }
  for (std::size_t index = 0; index < namesakeCount_;) {
    Namesake& namesake = namesakes_[index];
    // Held, it keeps its id while it runs: once it has ended, what names
    // that id is another process.
    const bool ended = namesake.handle != nullptr && ProcessHasEnded(namesake.handle);
    if (!namesake.listed || ended || !table->Follows(namesake.parentId)) {
      if (namesake.handle != nullptr) {
        CloseHandle(namesake.handle);
      }
      namesake = namesakes_[--namesakeCount_];
    } else {
      ++index;
    }
  }
}

// Whether the process `entry`, listed at `position`, is a child of the
// member or candidate whose id it names. The order of the list tells where
// the parent is listed: the system lists processes in the order they were
// made, so one listed before its parent had the id from an earlier holder.
// Where the parent has ended, the older namesakes remembered while it was
// listed tell, and only where they could not all be remembered (or the
// parent was never listed) its start: `byClock` then gets the parent.
bool TreeBySnapshots::IsChild(ProcessTable* table, const PROCESSENTRY32W& entry,
                              std::size_t position, HeldProcess** byClock) {
  const DWORD parentId = entry.th32ParentProcessID;
  *byClock = nullptr;
  const Candidate* parentCandidate = FindCandidate(parentId);
  if (parentCandidate != nullptr) {
    return parentCandidate->listedAt < position;
  }
  // One the last look left out is known by that look alone: ended since,
  // what names it is what it handed over to.
  // It stays remembered while it has children listed, until they are
  // taken.
  if (!table->Follows(parentId)) {
    if (!WasLeftOut(parentId)) {
      return false;
    }
    RememberLeftOut(parentId);
    return true;
  }
  const std::size_t parentAt = table->ListedAt(parentId);
  if (parentAt != NotListed) {
    return parentAt < position;
  }
  if (IsOlderNamesake(entry.th32ProcessID, parentId)) {
    return false;
  }
  HeldProcess* parent = table->FindHeld(parentId);
  if (parent != nullptr && !parent->olderNamesakesKnown) {
    *byClock = parent;
  }
  return true;
}

// Opens every process of the tree the snapshot lists that is not followed
// yet: children of members first, then, round by round, children of those.
// Returns whether there is any to confirm.
bool TreeBySnapshots::FindCandidates(HANDLE snapshot, ProcessTable* table, LookResult* result) {
  std::size_t roundBegins = 0;
  for (bool firstRound = true; firstRound || roundBegins != candidateCount_; firstRound = false) {
    const std::size_t roundEnds = candidateCount_;
    PROCESSENTRY32W entry = {};
    std::size_t position = 0;
    for (bool listed = FirstEntry(snapshot, &entry); listed; listed = NextEntry(snapshot, &entry), ++position) {
      const DWORD id = entry.th32ProcessID;
      const Candidate* parentCandidate = FindCandidate(entry.th32ParentProcessID);
      // Each round takes the children of the last round's candidates alone.
      const bool ofThisRound =
          firstRound ? parentCandidate == nullptr
                     : parentCandidate != nullptr && parentCandidate >= &candidates_[roundBegins] &&
                           parentCandidate < &candidates_[roundEnds];
      HeldProcess* byClock = nullptr;
      if (!ofThisRound || table->Follows(id) || FindCandidate(id) != nullptr ||
          !IsChild(table, entry, position, &byClock)) {
        continue;
      }
      // Without room now, it is asked about again at the next look, and
      // stands meanwhile.
      if (candidateCount_ == InstallerProcessCapacity) {
        result->leftOut = true;
        table->KeepForAChild(entry.th32ParentProcessID);
        RememberLeftOut(id);
        continue;
      }
      HANDLE handle = nullptr;
      const Opening opening = OpenListedProcess(id, &handle);
      // One that can't be opened, or has gone, has no start to judge it by.
      if (opening != Opening::Opened && byClock != nullptr) {
        continue;
      }
      std::uint64_t startedAt = 0;
      std::uint64_t endedAt = 0;
      if (opening == Opening::Opened && !ReadProcessTimes(handle, &startedAt, &endedAt)) {
        CloseHandle(handle);
        result->missedForGood = true;
        continue;
      }
      if (opening == Opening::Opened && byClock != nullptr && startedAt < StartOf(byClock)) {
        CloseHandle(handle);
        continue;
      }
      // Under another account (an elevated tree the user can't open) all
      // that is known of a process is its entry. One that ended before its
      // open is known by its entry too: the children the snapshot lists
      // under it are the tree's all the same.
      candidates_[candidateCount_++] = {id, entry.th32ParentProcessID, handle, startedAt, position,
                                        opening == Opening::Gone, false};
    }
    roundBegins = roundEnds;
  }
  return candidateCount_ != 0;
}

// Held, a process keeps its id: listed again under the same parent by a
// second snapshot, it is the process the first listed. One that has ended
// since is that process if it started before the first was taken. A
// candidate is taken only where its parent is: candidates lie in the order
// they were found, a parent before its children.
void TreeBySnapshots::Confirm(ProcessTable* table, std::uint64_t lookedBefore, LookResult* result) {
  bool listedAgain[InstallerProcessCapacity] = {};
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, AnyProcess);
  // Without it nothing is taken: the look fails, and the next looks again.
  if (snapshot == INVALID_HANDLE_VALUE) {
    for (std::size_t index = 0; index < candidateCount_; ++index) {
      if (candidates_[index].handle != nullptr) {
        CloseHandle(candidates_[index].handle);
      }
    }
    candidateCount_ = 0;
    result->failed = true;
    return;
  }
  {
    PROCESSENTRY32W entry = {};
    for (bool listed = FirstEntry(snapshot, &entry); listed; listed = NextEntry(snapshot, &entry)) {
      for (std::size_t index = 0; index < candidateCount_; ++index) {
        listedAgain[index] = listedAgain[index] || (candidates_[index].id == entry.th32ProcessID &&
                                                    candidates_[index].parentId == entry.th32ParentProcessID);
      }
    }
    CloseHandle(snapshot);
  }
  for (std::size_t index = 0; index < candidateCount_; ++index) {
    Candidate& candidate = candidates_[index];
    const Candidate* parentCandidate = FindCandidate(candidate.parentId);
    const bool parentTaken = table->Follows(candidate.parentId) || WasLeftOut(candidate.parentId) ||
                             (parentCandidate != nullptr && parentCandidate->gone && parentCandidate->taken);
    // Ended before its open: nothing to hold or wait for, but its children
    // are taken as its parent's would be.
    if (candidate.gone) {
      candidate.taken = parentTaken;
      continue;
    }
    // One that can't be opened can't be held either: it is followed while
    // listed under its parent, and waited for, whatever it runs.
    if (candidate.handle == nullptr) {
      if (!parentTaken) {
        continue;
      }
      if (table->FollowUnopened(candidate.id, candidate.parentId, candidate.listedAt)) {
        result->foundWaitedFor = true;
      } else {
        result->leftOut = true;
        table->KeepForAChild(candidate.parentId);
        RememberLeftOut(candidate.id);
      }
      continue;
    }
    const bool isListed = listedAgain[index] ||
                          (ProcessHasEnded(candidate.handle) && candidate.startedAt < lookedBefore);
    if (!parentTaken || !isListed) {
      CloseHandle(candidate.handle);
      continue;
    }
    if (!table->Hold(candidate.id, candidate.handle, candidate.startedAt, candidate.listedAt)) {
      result->leftOut = true;
      table->KeepForAChild(candidate.parentId);
      RememberLeftOut(candidate.id);
      continue;
    }
    result->foundWaitedFor = result->foundWaitedFor || table->LastHeldIsWaitedFor();
  }
  candidateCount_ = 0;
}

// Those listed before a member that they name as their parent, members
// found by this very snapshot included. A held member whose older namesakes
// can't all be remembered has its children told by their start once it is
// no longer listed.
void TreeBySnapshots::RememberOlderNamesakes(HANDLE snapshot, ProcessTable* table) {
  table->MarkListedNamesakesKnown();
  PROCESSENTRY32W entry = {};
  std::size_t position = 0;
  for (bool listed = FirstEntry(snapshot, &entry); listed; listed = NextEntry(snapshot, &entry), ++position) {
    const DWORD parentId = entry.th32ParentProcessID;
    const std::size_t parentAt = table->ListedAt(parentId);
    if (parentAt == NotListed || parentAt <= position || table->Follows(entry.th32ProcessID) ||
        IsOlderNamesake(entry.th32ProcessID, parentId)) {
      continue;
    }
    if (namesakeCount_ < OlderNamesakeCapacity) {
      // Held where it can be, so that its id can't pass to a child of the
      // member while it is remembered; one that can't be opened is known by
      // the pair of ids alone.
      namesakes_[namesakeCount_++] = {entry.th32ProcessID, parentId,
                                      OpenProcessToWatch(entry.th32ProcessID), true};
    } else if (HeldProcess* parent = table->FindHeld(parentId)) {
      parent->olderNamesakesKnown = false;
    }
  }
}

bool TreeBySnapshots::IsOlderNamesake(DWORD id, DWORD parentId) const {
  for (std::size_t index = 0; index < namesakeCount_; ++index) {
    if (namesakes_[index].id == id && namesakes_[index].parentId == parentId) {
      return true;
    }
  }
  return false;
}

const TreeBySnapshots::Candidate* TreeBySnapshots::FindCandidate(DWORD id) const {
  for (std::size_t index = 0; index < candidateCount_; ++index) {
    if (candidates_[index].id == id) {
      return &candidates_[index];
    }
  }
  return nullptr;
}

void TreeBySnapshots::RememberLeftOut(DWORD id) {
  DWORD* const now = leftOut_[1 - lastLeftOut_];
  std::size_t& count = leftOutCount_[1 - lastLeftOut_];
  for (std::size_t index = 0; index < count; ++index) {
    if (now[index] == id) {
      return;
    }
  }
  // Past the room, a process left out is still asked about at every look
  // while it is listed under one that is followed.
  if (count < LeftOutMemoryCapacity) {
    now[count++] = id;
  }
}

bool TreeBySnapshots::WasLeftOut(DWORD id) const {
  const DWORD* const last = leftOut_[lastLeftOut_];
  for (std::size_t index = 0; index < leftOutCount_[lastLeftOut_]; ++index) {
    if (last[index] == id) {
      return true;
    }
  }
  return false;
}
