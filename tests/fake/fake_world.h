// What the fake's calls share beyond State: its processes, jobs and windows
// as they stand at the virtual time, for the calls kept in files of their
// own (the waits).
#pragma once

#include <cstdint>
#include <vector>

#include "platform/windows_api.h"
#include "tests/fake/fake_windows.h"

namespace fake {

// Counts a call of the launcher's, running the events due before it.
void RecordCall(const char* name);

// When the process behind `handle`, which the launcher holds open, ends;
// false for a handle that names no process, or is closed.
bool ProcessEndOf(HANDLE handle, std::int64_t* endsAtMs);

// A process that has joined the job, or will.
struct JobMember {
  DWORD id;
  std::int64_t startsAtMs;
  std::int64_t endsAtMs;
};

// Whether `job` is an open job of the launcher's; its members, over the
// whole timeline, in the order they join.
bool IsOpenJob(HANDLE job);
std::vector<JobMember> JobMembers(HANDLE job);

// The process that owns the window at `index` of State::windows.
DWORD WindowOwnerId(std::size_t index);

// Ties `job` to the completion port `port` at the virtual time now; false
// for a port that is none of the fake's.
bool AssociateJobPort(HANDLE job, HANDLE port);

// Forgets the ports and hooks of the test before.
void ResetWaits();

}  // namespace fake
