#include "launcher/installer_processes.h"

namespace {

constexpr BOOL NotInheritable = FALSE;
constexpr DWORD WatchAccess = SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION;
// Systems before Vista refuse the limited right they don't know.
constexpr DWORD WatchAccessBeforeVista = SYNCHRONIZE | PROCESS_QUERY_INFORMATION;
constexpr DWORD NoWait = 0;
// A process snapshot covers every process; the id is for module snapshots.
constexpr DWORD AnyProcess = 0;
constexpr unsigned HighPartShift = 32;
constexpr std::size_t StartedIndex = 0;

// The job's process list with room for as many ids as the table holds.
struct JobProcessList {
  JOBOBJECT_BASIC_PROCESS_ID_LIST list;
  // Written by the system, through the list.
  // cppcheck-suppress unusedStructMember
  ULONG_PTR more[InstallerProcessCapacity - 1];
};

std::uint64_t Ticks(const FILETIME& time) {
  return (std::uint64_t{time.dwHighDateTime} << HighPartShift) | time.dwLowDateTime;
}

bool ReadTimes(HANDLE process, std::uint64_t* startedAt, std::uint64_t* endedAt) {
  FILETIME started = {};
  FILETIME ended = {};
  FILETIME kernel = {};
  FILETIME user = {};
  if (GetProcessTimes(process, &started, &ended, &kernel, &user) == FALSE) {
    return false;
  }
  *startedAt = Ticks(started);
  *endedAt = Ticks(ended);
  return true;
}

// Creation times and this clock share one coarse tick (15.6 ms on many
// systems): a process started in the same tick as a reading counts as
// started after it.
std::uint64_t Now() {
  FILETIME now = {};
  GetSystemTimeAsFileTime(&now);
  return Ticks(now);
}

}  // namespace

HANDLE OpenProcessToWatch(DWORD processId) {
  HANDLE process = OpenProcess(WatchAccess, NotInheritable, processId);
  if (process == nullptr) {
    process = OpenProcess(WatchAccessBeforeVista, NotInheritable, processId);
  }
  return process;
}

InstallerProcesses::InstallerProcesses(HANDLE started, HANDLE job, const InstallerPlaces& places)
    : processes_(), job_(job), places_(places) {
  if (started == nullptr) {
    return;
  }
  const DWORD id = GetProcessId(started);
  std::uint64_t startedAt = 0;
  std::uint64_t endedAt = 0;
  if (id != 0 && ReadTimes(started, &startedAt, &endedAt)) {
    processes_[StartedIndex] = {id, started, startedAt, 0, found_++, true, false};
    count_ = 1;
    followed_ = true;
  }
}

InstallerProcesses::~InstallerProcesses() {
  // The started process is the caller's.
  for (std::size_t index = StartedIndex + 1; index < count_; ++index) {
    CloseHandle(processes_[index].handle);
  }
}

const InstallerProcesses::Process* InstallerProcesses::Find(DWORD id) const {
  for (std::size_t index = 0; index < count_; ++index) {
    if (processes_[index].id == id) {
      return &processes_[index];
    }
  }
  return nullptr;
}

bool InstallerProcesses::EndedLater(const Process& first, const Process& second) {
  if (first.endedAt != second.endedAt) {
    return first.endedAt > second.endedAt;
  }
  if (first.startedAt != second.startedAt) {
    return first.startedAt > second.startedAt;
  }
  return first.found > second.found;
}

bool InstallerProcesses::Add(DWORD id, HANDLE handle, std::uint64_t startedAt) {
  if (count_ == InstallerProcessCapacity) {
    CloseHandle(handle);
    // A job still lists the rest; a snapshot's parent ids are lost with them.
    if (job_ != nullptr) {
      missed_ = true;
    } else {
      followed_ = false;
    }
    return false;
  }
  const bool waitedFor = RunsInstallerProgram(handle, places_);
  processes_[count_++] = {id, handle, startedAt, 0, found_++, waitedFor, false};
  // Found running: it may yet start what the launcher waits for.
  othersRun_ = othersRun_ || !waitedFor;
  return true;
}

void InstallerProcesses::Drop(std::size_t index) {
  CloseHandle(processes_[index].handle);
  processes_[index] = processes_[--count_];
}

bool InstallerProcesses::WaitedForEnded() {
  bool allEnded = true;
  othersRun_ = false;
  for (std::size_t index = 0; index < count_; ++index) {
    Process& process = processes_[index];
    if (process.ended) {
      continue;
    }
    const DWORD state = WaitForSingleObject(process.handle, NoWait);
    if (state == WAIT_TIMEOUT) {
      allEnded = allEnded && !process.waitedFor;
      othersRun_ = othersRun_ || !process.waitedFor;
      continue;
    }
    // A process that can't be waited on can't be followed either.
    if (state != WAIT_OBJECT_0) {
      followed_ = false;
      return false;
    }
    process.ended = true;
    std::uint64_t startedAt = 0;
    orderUnknown_ = orderUnknown_ || !ReadTimes(process.handle, &startedAt, &process.endedAt);
  }
  if (job_ != nullptr) {
    ForgetEnded();
  }
  return allEnded;
}

void InstallerProcesses::ForgetEnded() {
  for (std::size_t index = StartedIndex + 1; index < count_;) {
    if (processes_[index].ended && !processes_[index].waitedFor) {
      Drop(index);
    } else {
      ++index;
    }
  }
  std::size_t last = count_;
  for (std::size_t index = 0; index < count_; ++index) {
    const Process& process = processes_[index];
    if (process.ended && process.waitedFor &&
        (last == count_ || EndedLater(process, processes_[last]))) {
      last = index;
    }
  }
  if (last == count_) {
    return;
  }
  // Ids are unique in the table, and stay put while others are dropped.
  const DWORD lastId = processes_[last].id;
  for (std::size_t index = StartedIndex + 1; index < count_;) {
    const Process& process = processes_[index];
    if (process.ended && process.waitedFor && process.id != lastId) {
      Drop(index);
    } else {
      ++index;
    }
  }
}

bool InstallerProcesses::FindNewProcesses() {
  if (!followed_) {
    return false;
  }
  return job_ != nullptr ? FindInJob() : FindInSnapshot();
}

bool InstallerProcesses::FindInJob() {
  // A job counts every process that ever joined it: its list need be read
  // only when that count has grown since the last whole reading. Cheap
  // either way on Windows; under Wine the list is a walk over every process.
  JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting = {};
  const bool counted = QueryInformationJobObject(job_, JobObjectBasicAccountingInformation,
                                                 &accounting, sizeof accounting, nullptr) != FALSE;
  if (counted && accounting.TotalProcesses == joinedByLastList_) {
    return false;
  }
  JobProcessList ids = {};
  const BOOL listed = QueryInformationJobObject(job_, JobObjectBasicProcessIdList, &ids,
                                                sizeof ids, nullptr);
  const std::uint64_t listedBy = Now();
  if (listed == FALSE) {
    // More processes run than the list has room for: those listed are
    // followed, the rest are out of sight.
    if (GetLastError() != ERROR_MORE_DATA) {
      followed_ = false;
      return false;
    }
    missed_ = true;
  }
  const std::size_t count = ids.list.NumberOfProcessIdsInList < InstallerProcessCapacity
                                ? ids.list.NumberOfProcessIdsInList
                                : InstallerProcessCapacity;
  bool whole = listed != FALSE;
  bool foundWaitedFor = false;
  // cppcheck takes the list for as empty as it was made, not as the system
  // filled it.
  // cppcheck-suppress knownConditionTrueFalse
  for (std::size_t index = 0; index < count; ++index) {
    // The list's ids lie in the array that starts in the list and goes on
    // into the room made for it.
    const auto id = static_cast<DWORD>(
        (&ids.list.ProcessIdList[0])[index]);  // NOLINT(cppcoreguidelines-pro-bounds-pointer-arithmetic)
    if (Find(id) != nullptr) {
      continue;
    }
    const Look look = Join(id, listedBy);
    foundWaitedFor = foundWaitedFor || look == Look::WaitedFor || look == Look::Unsure;
    whole = whole && look != Look::NoRoom && look != Look::Unsure;
  }
  if (counted && whole) {
    joinedByLastList_ = accounting.TotalProcesses;
  }
  return foundWaitedFor;
}

InstallerProcesses::Look InstallerProcesses::Join(DWORD id, std::uint64_t listedBy) {
  HANDLE handle = OpenProcessToWatch(id);
  if (handle == nullptr) {
    // Ended since the list was read: gone, nothing left to wait for.
    // Refused: running, and out of sight.
    missed_ = missed_ || GetLastError() != ERROR_INVALID_PARAMETER;
    return Look::Left;
  }
  std::uint64_t startedAt = 0;
  std::uint64_t endedAt = 0;
  if (!ReadTimes(handle, &startedAt, &endedAt)) {
    CloseHandle(handle);
    missed_ = true;
    return Look::Left;
  }
  // The listed member may have ended and its id gone to another process
  // since. The job tells (Windows answers for the limited right, Wine only
  // for the full one). Else a process that holds a listed id and started
  // before the list was read is the member it named; one that seems to have
  // started later may be it all the same, since creation times and this
  // clock share one coarse tick (and under Wine, this clock lags the
  // system's), and is asked about at the next look, when a member that still
  // runs is listed again and a stranger's process no longer is.
  BOOL member = FALSE;
  const bool answered = IsProcessInJob(handle, job_, &member) != FALSE;
  if (!answered && startedAt >= listedBy) {
    CloseHandle(handle);
    return Look::Unsure;
  }
  if (answered && member == FALSE) {
    CloseHandle(handle);
    return Look::Left;
  }
  // Without room now, there may be some once others have ended.
  if (!Add(id, handle, startedAt)) {
    return Look::NoRoom;
  }
  return processes_[count_ - 1].waitedFor ? Look::WaitedFor : Look::Held;
}

bool InstallerProcesses::Follow(DWORD id, const Process& parent, std::uint64_t seenBy) {
  HANDLE handle = OpenProcessToWatch(id);
  if (handle == nullptr) {
    missed_ = missed_ || GetLastError() != ERROR_INVALID_PARAMETER;
    return false;
  }
  std::uint64_t startedAt = 0;
  std::uint64_t endedAt = 0;
  if (!ReadTimes(handle, &startedAt, &endedAt)) {
    CloseHandle(handle);
    missed_ = true;
    return false;
  }
  // A child starts after its parent: an older process that names the
  // parent's id got it from an earlier holder of that id. One that started
  // after the snapshot, or in its clock tick, may hold the id of the listed
  // process, which has ended; if it is the listed one, the next snapshot
  // takes it.
  if (startedAt < parent.startedAt || startedAt >= seenBy) {
    CloseHandle(handle);
    return false;
  }
  return Add(id, handle, startedAt) && processes_[count_ - 1].waitedFor;
}

bool InstallerProcesses::FindInSnapshot() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, AnyProcess);
  // Taken after the snapshot: every process it lists started before this.
  const std::uint64_t seenBy = Now();
  if (snapshot == INVALID_HANDLE_VALUE) {
    followed_ = false;
    return false;
  }
  // A child listed before its parent is found by the next snapshot: the
  // parent is held by then, so its id still names it.
  bool foundWaitedFor = false;
  PROCESSENTRY32W entry = {};
  entry.dwSize = sizeof entry;
  for (BOOL listed = Process32FirstW(snapshot, &entry); listed != FALSE && followed_;
       listed = Process32NextW(snapshot, &entry)) {
    const Process* parent = Find(entry.th32ParentProcessID);
    if (parent != nullptr && Find(entry.th32ProcessID) == nullptr &&
        Follow(entry.th32ProcessID, *parent, seenBy)) {
      foundWaitedFor = true;
    }
  }
  CloseHandle(snapshot);
  return foundWaitedFor;
}

HANDLE InstallerProcesses::TakeLastEnded() {
  if (orderUnknown_) {
    return nullptr;
  }
  std::size_t last = StartedIndex;
  for (std::size_t index = StartedIndex + 1; index < count_; ++index) {
    const Process& process = processes_[index];
    if (process.waitedFor && process.ended && EndedLater(process, processes_[last])) {
      last = index;
    }
  }
  // The started process is the caller's already.
  if (last == StartedIndex) {
    return nullptr;
  }
  HANDLE taken = processes_[last].handle;
  processes_[last] = processes_[--count_];
  return taken;
}
