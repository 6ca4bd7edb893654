// Finding the installer's tree where it runs without a job (the shell's
// elevated start, or a launcher inside a job that can't nest): by snapshots
// of the system's processes, each naming its parent's id.
#pragma once

#include <cstddef>
#include <cstdint>

#include "launcher/watch/process_table.h"
#include "platform/windows_api.h"

// Room for the processes remembered as older than the member whose id they
// name as their parent's. Past it, a member that has ended has its children
// told from its older namesakes by their start times.
constexpr std::size_t OlderNamesakeCapacity = 16;
// Room for the processes of the tree a look found but could not keep for
// want of room, remembered to the next look: a child that one of them
// starts, or hands over to as it ends, is the tree's.
constexpr std::size_t LeftOutMemoryCapacity = 64;

class TreeBySnapshots {
 public:
  TreeBySnapshots() = default;
  ~TreeBySnapshots();
  TreeBySnapshots(const TreeBySnapshots&) = delete;
  TreeBySnapshots& operator=(const TreeBySnapshots&) = delete;
  TreeBySnapshots(TreeBySnapshots&&) = delete;
  TreeBySnapshots& operator=(TreeBySnapshots&&) = delete;

  // Takes into `table` every process the snapshot lists as a child of a
  // member that it does not follow yet, and lets go of the unopened members
  // it no longer lists under the same parent, once their children have been
  // looked for.
  LookResult Look(ProcessTable* table);

 private:
  // A process whose parent's id is a member's, but which is older than that
  // member: it had the id from an earlier holder. Remembered while listed,
  // for when the member has ended and the order can't tell any more.
  struct Namesake {
    DWORD id;
    DWORD parentId;
    HANDLE handle;
    bool listed;
  };

  // A process the snapshot lists under a member, or under another such
  // process, held (or, where it can't be opened, known by its entry) until
  // a second snapshot tells whether it is the process the first listed.
  struct Candidate {
    DWORD id;
    DWORD parentId;
    HANDLE handle;
    std::uint64_t startedAt;
    std::size_t listedAt;
    // Ended before it could be opened; and, once confirmed, whether its
    // parent was taken.
    bool gone;
    bool taken;
  };

  void MarkWhereListed(HANDLE snapshot, ProcessTable* table);
  bool FindCandidates(HANDLE snapshot, ProcessTable* table, LookResult* result);
  bool IsChild(ProcessTable* table, const PROCESSENTRY32W& entry, std::size_t position,
               HeldProcess** byClock);
  void Confirm(ProcessTable* table, std::uint64_t lookedBefore, LookResult* result);
  void RememberOlderNamesakes(HANDLE snapshot, ProcessTable* table);
  [[nodiscard]] bool IsOlderNamesake(DWORD id, DWORD parentId) const;
  void RememberLeftOut(DWORD id);
  [[nodiscard]] bool WasLeftOut(DWORD id) const;
  [[nodiscard]] const Candidate* FindCandidate(DWORD id) const;

  Namesake namesakes_[OlderNamesakeCapacity] = {};
  std::size_t namesakeCount_ = 0;
  // Those the last look left out (`leftOut_[lastLeftOut_]`), and those
  // this one leaves out (the other): a look that works turns them round.
  DWORD leftOut_[2][LeftOutMemoryCapacity] = {};
  std::size_t leftOutCount_[2] = {};
  std::size_t lastLeftOut_ = 0;
  // Within one look only.
  Candidate candidates_[InstallerProcessCapacity] = {};
  std::size_t candidateCount_ = 0;
};
