#include "launcher/tree_by_snapshots.h"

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

LookResult TreeBySnapshots::Look(ProcessTable* table) {
  LookResult result = {};
  const std::uint64_t lookedBefore = SystemClockNow();
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, AnyProcess);
  if (snapshot == INVALID_HANDLE_VALUE) {
    result.failed = true;
    return result;
  }
  table->BeginLook();
  MarkWhereListed(snapshot, table);
  unconfirmedCount_ = 0;
  // A process that only a second snapshot confirmed may have children in the
  // first: they are looked for again, they alone, so that no clock decides
  // which look finds a process.
  bool childrenOfConfirmedOnly = false;
  confirmedCount_ = 0;
  do {
    FindChildren(snapshot, table, lookedBefore, childrenOfConfirmedOnly, &result);
    childrenOfConfirmedOnly = true;
    Confirm(table, &result);
  } while (!result.failed && confirmedCount_ != 0);
  if (!result.failed) {
    RememberOlderNamesakes(snapshot, table);
  }
  CloseHandle(snapshot);
  return result;
}

// Where the snapshot lists each member. An unopened member is still there
// only where its id is listed under the same parent: otherwise it has ended,
// and its id may be another process's now.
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
      }
    }
    for (std::size_t index = 0; index < namesakeCount_; ++index) {
      Namesake& namesake = namesakes_[index];
      namesake.listed = namesake.listed || (namesake.id == entry.th32ProcessID &&
                                            namesake.parentId == entry.th32ParentProcessID);
    }
  }
  table->DropUnopenedNotListed();
  for (std::size_t index = 0; index < namesakeCount_;) {
    if (!namesakes_[index].listed) {
      namesakes_[index] = namesakes_[--namesakeCount_];
    } else {
      ++index;
    }
  }
}

void TreeBySnapshots::FindChildren(HANDLE snapshot, ProcessTable* table,
                                   std::uint64_t lookedBefore, bool childrenOfConfirmedOnly,
                                   LookResult* result) {
  PROCESSENTRY32W entry = {};
  std::size_t position = 0;
  for (bool listed = FirstEntry(snapshot, &entry); listed; listed = NextEntry(snapshot, &entry), ++position) {
    const DWORD id = entry.th32ProcessID;
    const DWORD parentId = entry.th32ParentProcessID;
    if (!table->Follows(parentId) || table->Follows(id) || IsUnconfirmed(id) ||
        (childrenOfConfirmedOnly && !IsConfirmed(parentId))) {
      continue;
    }
    // The system lists processes in the order they were made: one listed
    // before its parent is older than it, and had the parent's id from an
    // earlier holder.
    const std::size_t parentAt = table->ListedAt(parentId);
    if (parentAt != NotListed && parentAt > position) {
      continue;
    }
    HANDLE handle = nullptr;
    const Opening opening = OpenListedProcess(id, &handle);
    if (opening == Opening::Gone) {
      continue;
    }
    // Under another account (an elevated tree the user can't open) all that
    // is known of a process is its entry: it is waited for while listed.
    if (opening == Opening::Refused) {
      if (IsOlderNamesake(id, parentId)) {
        continue;
      }
      if (!table->FollowUnopened(id, parentId, position)) {
        result->failed = true;
        return;
      }
      result->foundWaitedFor = true;
      continue;
    }
    std::uint64_t startedAt = 0;
    std::uint64_t endedAt = 0;
    if (!ReadProcessTimes(handle, &startedAt, &endedAt)) {
      CloseHandle(handle);
      result->missedForGood = true;
      continue;
    }
    // A child starts after its parent: an older process that names the
    // parent's id got it from an earlier holder of that id. Of a parent that
    // can't be opened only the order of the lists tells.
    HeldProcess* parent = table->FindHeld(parentId);
    if (parent != nullptr ? startedAt < StartOf(parent) : IsOlderNamesake(id, parentId)) {
      CloseHandle(handle);
      continue;
    }
    // One that started before the snapshot was taken is the process it
    // listed. One that seems to have started later (in the snapshot's clock
    // tick, or by a clock that lags creation times or was set back) may hold
    // the id of the listed one, which has ended: a second snapshot, taken
    // while it is held, tells.
    if (startedAt >= lookedBefore) {
      if (unconfirmedCount_ == InstallerProcessCapacity) {
        CloseHandle(handle);
        result->failed = true;
        return;
      }
      unconfirmed_[unconfirmedCount_++] = {id, parentId, handle, startedAt, position};
      continue;
    }
    if (!table->Hold(id, handle, startedAt, position)) {
      // A snapshot's parent ids are lost with what there is no room for.
      result->failed = true;
      return;
    }
    result->foundWaitedFor = result->foundWaitedFor || table->LastHeldIsWaitedFor();
  }
}

// Held, a process keeps its id: listed again under the same parent, it is
// the process the first snapshot listed. Every process held unconfirmed is
// taken or let go here; those taken are named in confirmed_.
void TreeBySnapshots::Confirm(ProcessTable* table, LookResult* result) {
  confirmedCount_ = 0;
  // Only what needs it costs a second snapshot.
  HANDLE snapshot = unconfirmedCount_ != 0 && !result->failed
                        ? CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, AnyProcess)
                        : INVALID_HANDLE_VALUE;
  bool confirmed[InstallerProcessCapacity] = {};
  if (snapshot != INVALID_HANDLE_VALUE) {
    PROCESSENTRY32W entry = {};
    for (bool listed = FirstEntry(snapshot, &entry); listed; listed = NextEntry(snapshot, &entry)) {
      for (std::size_t index = 0; index < unconfirmedCount_; ++index) {
        confirmed[index] = confirmed[index] || (unconfirmed_[index].id == entry.th32ProcessID &&
                                                unconfirmed_[index].parentId == entry.th32ParentProcessID);
      }
    }
    CloseHandle(snapshot);
  }
  for (std::size_t index = 0; index < unconfirmedCount_; ++index) {
    const Unconfirmed& process = unconfirmed_[index];
    if (!confirmed[index] || result->failed) {
      CloseHandle(process.handle);
      continue;
    }
    if (!table->Hold(process.id, process.handle, process.startedAt, process.listedAt)) {
      result->failed = true;
      continue;
    }
    result->foundWaitedFor = result->foundWaitedFor || table->LastHeldIsWaitedFor();
    confirmed_[confirmedCount_++] = process.id;
  }
  unconfirmedCount_ = 0;
}

// Those listed before a member that they name as their parent, members
// found by this very snapshot included.
void TreeBySnapshots::RememberOlderNamesakes(HANDLE snapshot, ProcessTable* table) {
  PROCESSENTRY32W entry = {};
  std::size_t position = 0;
  for (bool listed = FirstEntry(snapshot, &entry); listed; listed = NextEntry(snapshot, &entry), ++position) {
    const std::size_t parentAt = table->ListedAt(entry.th32ParentProcessID);
    if (parentAt == NotListed || parentAt <= position || table->Follows(entry.th32ProcessID) ||
        IsOlderNamesake(entry.th32ProcessID, entry.th32ParentProcessID)) {
      continue;
    }
    // Past the room, the order still tells while the member is listed.
    if (namesakeCount_ < OlderNamesakeCapacity) {
      namesakes_[namesakeCount_++] = {entry.th32ProcessID, entry.th32ParentProcessID, true};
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

bool TreeBySnapshots::IsConfirmed(DWORD id) const {
  for (std::size_t index = 0; index < confirmedCount_; ++index) {
    if (confirmed_[index] == id) {
      return true;
    }
  }
  return false;
}

bool TreeBySnapshots::IsUnconfirmed(DWORD id) const {
  for (std::size_t index = 0; index < unconfirmedCount_; ++index) {
    if (unconfirmed_[index].id == id) {
      return true;
    }
  }
  return false;
}
