#include "launcher/watch/tree_by_job.h"

namespace {

// The job's process list with room for as many ids as the table holds.
struct JobProcessList {
  JOBOBJECT_BASIC_PROCESS_ID_LIST list;
  // Written by the system, through the list.
  // cppcheck-suppress unusedStructMember
  ULONG_PTR more[InstallerProcessCapacity - 1];
};

// A process opened from the list that the job could not vouch for: held
// until a second reading of the list tells whether it is the member.
struct Unconfirmed {
  DWORD id;
  HANDLE handle;
  std::uint64_t startedAt;
  std::size_t listedAt;
};

// The running members; false when the list can't be had. With more members
// than it has room for, those listed, and `whole` false.
bool ReadList(HANDLE job, JobProcessList* ids, bool* whole) {
  *whole = QueryInformationJobObject(job, JobObjectBasicProcessIdList, ids, sizeof *ids, nullptr) != FALSE;
  return *whole || GetLastError() == ERROR_MORE_DATA;
}

std::size_t ListedCount(const JobProcessList& ids) {
  return ids.list.NumberOfProcessIdsInList < InstallerProcessCapacity
             ? ids.list.NumberOfProcessIdsInList
             : InstallerProcessCapacity;
}

DWORD ListedId(const JobProcessList& ids, std::size_t index) {
  // The ids lie in the array that starts in the list and goes on into the
  // room made for it.
  return static_cast<DWORD>(
      (&ids.list.ProcessIdList[0])[index]);  // NOLINT(cppcoreguidelines-pro-bounds-pointer-arithmetic)
}

bool Lists(const JobProcessList& ids, DWORD id) {
  const std::size_t count = ListedCount(ids);
  for (std::size_t index = 0; index < count; ++index) {
    if (ListedId(ids, index) == id) {
      return true;
    }
  }
  return false;
}

void Keep(ProcessTable* table, const Unconfirmed& process, LookResult* result, bool* whole) {
  // Without room now, there may be some once others have ended.
  if (!table->Hold(process.id, process.handle, process.startedAt, process.listedAt)) {
    result->leftOut = true;
    *whole = false;
    return;
  }
  result->foundWaitedFor = result->foundWaitedFor || table->LastHeldIsWaitedFor();
}

}  // namespace

TreeByJob::TreeByJob(HANDLE job) : job_(job) {}

HANDLE TreeByJob::TiedPort() {
  if (job_ == nullptr || portTried_) {
    return port_;
  }
  // Tied once (before Windows 8 a job takes one port for good). What ended
  // before the tie is seen by the next look, as without a port.
  portTried_ = true;
  port_ = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
  JOBOBJECT_ASSOCIATE_COMPLETION_PORT association = {nullptr, port_};
  if (port_ != nullptr && SetInformationJobObject(job_, JobObjectAssociateCompletionPortInformation,
                                                  &association, sizeof association) == FALSE) {
    CloseHandle(port_);
    port_ = nullptr;
  }
  return port_;
}

TreeByJob::~TreeByJob() {
  if (port_ != nullptr) {
    CloseHandle(port_);
  }
}

bool TreeByJob::TakeMessages(ProcessTable* table) {
  // Taken in a bounded batch: the port stays signalled for the rest,
  // which the next wait takes.
  constexpr unsigned MessagesATake = 4 * InstallerProcessCapacity;
  bool mayEnd = false;
  DWORD kind = 0;
  ULONG_PTR key = 0;
  LPOVERLAPPED detail = nullptr;
  for (unsigned taken = 0;
       taken < MessagesATake && GetQueuedCompletionStatus(port_, &kind, &key, &detail, 0) != FALSE; ++taken) {
    // An end's message carries the id of the process that ended.
    const auto id = static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(detail));
    const bool ended = kind == JOB_OBJECT_MSG_EXIT_PROCESS || kind == JOB_OBJECT_MSG_ABNORMAL_EXIT_PROCESS;
    mayEnd = mayEnd || kind == JOB_OBJECT_MSG_ACTIVE_PROCESS_ZERO || (ended && table->FindUnopened(id) != nullptr);
  }
  return mayEnd;
}

LookResult TreeByJob::Look(ProcessTable* table) {
  LookResult result = {};
  JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting = {};
  const bool counted = QueryInformationJobObject(job_, JobObjectBasicAccountingInformation,
                                                 &accounting, sizeof accounting, nullptr) != FALSE;
  if (counted && accounting.TotalProcesses == joinedByLastList_ && table->UnopenedCount() == 0) {
    return result;
  }
  // What the port holds is older than this reading: taken, so that it
  // never grows while it isn't waited on (a message comes only with a
  // member that joined, or its end).
  if (port_ != nullptr) {
    TakeMessages(table);
  }
  table->BeginLook();
  const std::uint64_t lookedBefore = SystemClockNow();
  JobProcessList ids = {};
  bool whole = false;
  if (!ReadList(job_, &ids, &whole)) {
    result.failed = true;
    return result;
  }
  result.leftOut = !whole;
  const std::size_t count = ListedCount(ids);
  // Only a whole list tells that an unopened member has gone.
  if (whole) {
    table->ForgetWhereListed();
    for (std::size_t index = 0; index < count; ++index) {
      if (UnopenedProcess* unopened = table->FindUnopened(ListedId(ids, index))) {
        unopened->listedAt = index;
      }
    }
    table->DropUnopenedNotListed();
  }
  Unconfirmed unconfirmed[InstallerProcessCapacity];
  std::size_t unconfirmedCount = 0;
  for (std::size_t index = 0; index < count; ++index) {
    const DWORD id = ListedId(ids, index);
    HANDLE handle = nullptr;
    if (table->Follows(id)) {
      continue;
    }
    const Opening opening = OpenListedProcess(id, &handle);
    if (opening == Opening::Gone) {
      continue;
    }
    // The job vouches for what it lists: a member that won't be opened is
    // followed, and waited for, while the job lists it.
    if (opening == Opening::Refused) {
      if (table->FollowUnopened(id, 0, index)) {
        result.foundWaitedFor = true;
      } else {
        result.leftOut = true;
        whole = false;
      }
      continue;
    }
    std::uint64_t startedAt = 0;
    std::uint64_t endedAt = 0;
    if (!ReadProcessTimes(handle, &startedAt, &endedAt)) {
      CloseHandle(handle);
      result.missedForGood = true;
      continue;
    }
    // The listed member may have ended and its id gone to another process
    // since. The job tells (Windows answers for the limited right, Wine only
    // for the full one); else a second reading of the list, made once every
    // new process is held (so that no id can pass on): one it names again
    // is the member.
    BOOL member = FALSE;
    if (IsProcessInJob(handle, job_, &member) == FALSE) {
      unconfirmed[unconfirmedCount++] = {id, handle, startedAt, index};
    } else if (member != FALSE) {
      Keep(table, {id, handle, startedAt, index}, &result, &whole);
    } else {
      CloseHandle(handle);
    }
  }
  if (unconfirmedCount != 0) {
    JobProcessList again = {};
    bool againWhole = false;
    const bool reread = ReadList(job_, &again, &againWhole);
    // A process left out of a list that isn't whole is asked about again.
    whole = whole && againWhole;
    result.leftOut = result.leftOut || !againWhole;
    for (std::size_t index = 0; index < unconfirmedCount; ++index) {
      const Unconfirmed& process = unconfirmed[index];
      // One that has ended since the first reading is the member it named
      // if it started before that reading: the one case a clock decides.
      if ((reread && Lists(again, process.id)) ||
          (ProcessHasEnded(process.handle) && process.startedAt < lookedBefore)) {
        Keep(table, process, &result, &whole);
      } else {
        CloseHandle(process.handle);
      }
    }
  }
  if (counted && whole) {
    joinedByLastList_ = accounting.TotalProcesses;
  }
  return result;
}
