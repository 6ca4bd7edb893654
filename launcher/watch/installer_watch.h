// Watching the started installer: for its window to come and go, and, while
// none has come, its processes to their end.
#pragma once

#include "launcher/watch/installer_places.h"
#include "launcher/installer_start.h"
#include "launcher/watch/setup_window.h"
#include "platform/windows_api.h"

constexpr DWORD SetupWindowPollMs = 200;

// How long to keep looking for the window once the installer's own process
// has ended without one, where its processes can't be followed (a snapshot
// failed, or the shell's elevated start handed over no process): long enough
// for an installer that hands over to a second process, short enough that a
// launcher whose installer died does not linger unseen for ever.
constexpr DWORD HandoverGraceMs = 45000;

// After the last process the launcher waits for has ended, while other
// processes of the installer's tree still run, it looks this long more for
// one that they start: a middle such as `cmd /c start` hands over within
// it. Short, since one of those others may be the installed program, which
// runs on.
constexpr DWORD HandOverSettleMs = 1000;

struct SetupWatch {
  // The process whose exit code is the installer's result, which the caller
  // closes: the window's owner, opened when the window was first seen (after
  // a hand-over, the second process, the one that really installs); or, when
  // no window came, the installer's process that ended last. Null when
  // neither could be had; the started process then stands in.
  HANDLE resultProcess;
  bool windowSeen;
};

// Returns once a window titled SetupWindowTitle, and not among `existing`,
// has been seen and then found absent at a later poll. While none has come,
// follows the processes of the installer `start` and returns once those it
// waits for (InstallerProcesses, by `places`, found before the start) have
// ended; where they can't be followed, once the started process has ended
// and no window has come within HandoverGraceMs.
SetupWatch WaitForSetupWindow(const SetupStart& start, const InstallerPlaces& places,
                              const ExistingSetupWindows& existing);

