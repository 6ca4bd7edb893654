// Finding the installer's tree through the job it was started in: every
// process it starts joins the job from its first instruction, however short
// its life, and the job lists those that run.
#pragma once

#include "launcher/watch/process_table.h"
#include "platform/windows_api.h"

class TreeByJob {
 public:
  // `job` stays the caller's to close; null: no job to follow.
  explicit TreeByJob(HANDLE job);
  ~TreeByJob();
  TreeByJob(const TreeByJob&) = delete;
  TreeByJob& operator=(const TreeByJob&) = delete;
  TreeByJob(TreeByJob&&) = delete;
  TreeByJob& operator=(TreeByJob&&) = delete;

  // The port, signalled while a message of the job's waits in it; null
  // where there is none.
  [[nodiscard]] HANDLE Port() const { return port_; }
  // The port, tied to the job at the first call, once a member stands
  // whose end only the job tells (one that can't be opened, or was left
  // out for want of room): until then the handles held tell every end
  // that matters, and a port would only gather messages to be taken. Null
  // where it can't be tied: the polls alone follow the job then.
  HANDLE TiedPort();
  // Takes the messages that have come: whether one of them may end the
  // installer (no member runs any more, or one of `table`'s unopened
  // members ended, whose end nothing else tells).
  bool TakeMessages(ProcessTable* table);

  // Takes into `table` the members the job lists that it does not follow
  // yet, and lets go of the unopened members it no longer lists. The list is
  // read only when the count of processes that ever joined has grown since
  // it was last read whole (under Wine the list is a walk over every
  // process), or while unopened members stand, whose end only the list
  // tells.
  LookResult Look(ProcessTable* table);

 private:
  HANDLE job_;
  HANDLE port_ = nullptr;
  bool portTried_ = false;
  DWORD joinedByLastList_ = 0;
};
