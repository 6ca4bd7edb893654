// The launcher's watch as a run makes it, for the unit tests: the windows
// recorded, the installer started at the fake's time, watched to the end.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>

#include "launcher/installer_start.h"
#include "launcher/watch/installer_places.h"
#include "launcher/watch/installer_watch.h"
#include "launcher/watch/setup_window.h"
#include "tests/fake/fake_windows.h"

// What a watch handed back: the id of the process whose exit code it gave
// (0: none, the started one's code stands), and whether a window came.
struct WatchedRun {
  DWORD resultFrom;
  bool windowSeen;
};

// Watches the installer at `path` (UTF-8) from its start to the watch's
// end, and lets go of every handle.
inline WatchedRun WatchInstallerRunWhole(const char* path) {
  InstallerPlaces places = {};
  FindInstallerPlaces(fake::Utf16(path).c_str(), &places);
  const ExistingSetupWindows existing;
  const SetupStart start = StartSetupProgram(fake::Utf16(path).c_str(), u"");
  EXPECT_NE(start.processId, SetupProgramNotStarted);
  const SetupWatch watch = WaitForSetupWindow(start, places, existing);
  const WatchedRun run = {watch.resultProcess != nullptr ? GetProcessId(watch.resultProcess) : 0,
                          watch.windowSeen};
  for (HANDLE handle : {watch.resultProcess, start.process, start.job}) {
    if (handle != nullptr) {
      CloseHandle(handle);
    }
  }
  return run;
}

// As WatchInstallerRunWhole; returns the id of the process handed back for
// its exit code where no window came (0: none, the started one's code
// stands).
inline DWORD WatchInstallerRun(const char* path) {
  const WatchedRun run = WatchInstallerRunWhole(path);
  return run.windowSeen ? 0 : run.resultFrom;
}

// A process the installer started at `startsAt`, or, with `parent`, one
// that process started; by default a copy of the installer in the
// temporary folder, as a hand-over makes.
inline fake::OtherProcess Child(std::int64_t startsAt, std::int64_t endsAt, DWORD parent = 0,
                                std::string program = {}) {
  fake::OtherProcess process = fake::ProcessOf(startsAt, endsAt, 0, parent);
  process.program = std::move(program);
  return process;
}
