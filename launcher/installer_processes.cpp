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

InstallerProcesses::InstallerProcesses(HANDLE started) : processes_() {
  if (started == nullptr) {
    return;
  }
  Process& first = processes_[0];
  first.handle = started;
  first.id = GetProcessId(started);
  std::uint64_t endedAt = 0;
  if (first.id != 0 && ReadTimes(started, &first.startedAt, &endedAt)) {
    count_ = 1;
    followed_ = true;
  }
}

InstallerProcesses::~InstallerProcesses() {
  // The first is the caller's.
  for (std::size_t index = 1; index < count_; ++index) {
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

bool InstallerProcesses::Follow(DWORD id, const Process& parent, std::uint64_t seenBy) {
  HANDLE handle = OpenProcessToWatch(id);
  if (handle == nullptr) {
    // Ended since the snapshot: nothing left to wait for. Refused: running,
    // and out of our sight.
    if (GetLastError() != ERROR_INVALID_PARAMETER) {
      followed_ = false;
    }
    return false;
  }
  std::uint64_t startedAt = 0;
  std::uint64_t endedAt = 0;
  if (!ReadTimes(handle, &startedAt, &endedAt)) {
    CloseHandle(handle);
    followed_ = false;
    return false;
  }
  // A child starts after its parent: an older process that names the
  // parent's id got it from an earlier holder of that id. One that started
  // after the snapshot got the id of the listed process, which has ended.
  if (startedAt < parent.startedAt || startedAt > seenBy) {
    CloseHandle(handle);
    return false;
  }
  if (count_ == InstallerProcessCapacity) {
    CloseHandle(handle);
    followed_ = false;
    return false;
  }
  processes_[count_++] = {id, handle, startedAt};
  return true;
}

bool InstallerProcesses::FindNewProcesses() {
  if (!followed_) {
    return false;
  }
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, AnyProcess);
  // Taken after the snapshot: every process it lists started before this.
  const std::uint64_t seenBy = Now();
  if (snapshot == INVALID_HANDLE_VALUE) {
    followed_ = false;
    return false;
  }
  // A child listed before its parent is found by the next snapshot: the
  // parent is held by then, so its id still names it.
  bool found = false;
  PROCESSENTRY32W entry = {};
  entry.dwSize = sizeof entry;
  for (BOOL listed = Process32FirstW(snapshot, &entry); listed != FALSE && followed_;
       listed = Process32NextW(snapshot, &entry)) {
    const Process* parent = Find(entry.th32ParentProcessID);
    if (parent != nullptr && Find(entry.th32ProcessID) == nullptr &&
        Follow(entry.th32ProcessID, *parent, seenBy)) {
      found = true;
    }
  }
  CloseHandle(snapshot);
  return found;
}

bool InstallerProcesses::AllEnded() {
  for (std::size_t index = 0; index < count_; ++index) {
    const DWORD state = WaitForSingleObject(processes_[index].handle, NoWait);
    if (state == WAIT_TIMEOUT) {
      return false;
    }
    // A process that can't be waited on can't be followed either.
    if (state != WAIT_OBJECT_0) {
      followed_ = false;
      return false;
    }
  }
  return true;
}

HANDLE InstallerProcesses::TakeLastEnded() {
  std::size_t last = 0;
  std::uint64_t lastEnded = 0;
  for (std::size_t index = 0; index < count_; ++index) {
    std::uint64_t startedAt = 0;
    std::uint64_t endedAt = 0;
    if (!ReadTimes(processes_[index].handle, &startedAt, &endedAt)) {
      return nullptr;
    }
    // On a tie the later found wins: a child ends its parent's work.
    if (endedAt >= lastEnded) {
      lastEnded = endedAt;
      last = index;
    }
  }
  // The started process is the caller's already.
  if (last == 0) {
    return nullptr;
  }
  HANDLE taken = processes_[last].handle;
  processes_[last] = processes_[--count_];
  return taken;
}
