// Finding the installer's tree where it runs without a job (the shell's
// elevated start, or a launcher inside a job that can't nest): by snapshots
// of the system's processes, each naming its parent's id.
#pragma once

#include <cstddef>

#include "launcher/process_table.h"
#include "platform/windows_api.h"

// Room for the processes remembered as older than the member whose id they
// name as their parent's.
constexpr std::size_t OlderNamesakeCapacity = 16;

class TreeBySnapshots {
 public:
  // Takes into `table` every process the snapshot lists as a child of a
  // member that it does not follow yet, and lets go of the unopened members
  // it no longer lists under the same parent.
  LookResult Look(ProcessTable* table);

 private:
  // A process whose parent's id is a member's, but which is older than that
  // member: it had the id from an earlier holder. Remembered while listed,
  // for when the member has ended and the order can't tell any more.
  struct Namesake {
    DWORD id;
    DWORD parentId;
    bool listed;
  };

  struct Unconfirmed {
    DWORD id;
    DWORD parentId;
    HANDLE handle;
    std::uint64_t startedAt;
    std::size_t listedAt;
  };

  void MarkWhereListed(HANDLE snapshot, ProcessTable* table);
  void FindChildren(HANDLE snapshot, ProcessTable* table, std::uint64_t lookedBefore,
                    bool childrenOfConfirmedOnly, LookResult* result);
  void Confirm(ProcessTable* table, LookResult* result);
  void RememberOlderNamesakes(HANDLE snapshot, ProcessTable* table);
  [[nodiscard]] bool IsOlderNamesake(DWORD id, DWORD parentId) const;
  [[nodiscard]] bool IsUnconfirmed(DWORD id) const;
  [[nodiscard]] bool IsConfirmed(DWORD id) const;

  Namesake namesakes_[OlderNamesakeCapacity] = {};
  std::size_t namesakeCount_ = 0;
  // Within one look only: the processes held until a second snapshot tells
  // whether they are the ones listed, and those it confirmed last.
  Unconfirmed unconfirmed_[InstallerProcessCapacity] = {};
  std::size_t unconfirmedCount_ = 0;
  DWORD confirmed_[InstallerProcessCapacity] = {};
  std::size_t confirmedCount_ = 0;
};
