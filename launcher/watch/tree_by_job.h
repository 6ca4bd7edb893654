// Finding the installer's tree through the job it was started in: every
// process it starts joins the job from its first instruction, however short
// its life, and the job lists those that run.
#pragma once

#include "launcher/watch/process_table.h"
#include "platform/windows_api.h"

class TreeByJob {
 public:
  // `job` stays the caller's to close.
  explicit TreeByJob(HANDLE job) : job_(job) {}

  // Takes into `table` the members the job lists that it does not follow
  // yet, and lets go of the unopened members it no longer lists. The list is
  // read only when the count of processes that ever joined has grown since
  // it was last read whole (under Wine the list is a walk over every
  // process), or while unopened members stand, whose end only the list
  // tells.
  LookResult Look(ProcessTable* table);

 private:
  HANDLE job_;
  DWORD joinedByLastList_ = 0;
};
