// The installer's result, passed on as the launcher's own exit status, so
// that a deployment tool reading it learns of a failure (1603) or a needed
// restart (3010, 1641) instead of a plain success.
#pragma once

#include "launcher/watch/installer_watch.h"
#include "platform/windows_api.h"

// How long the window's process may take to end after its window has gone.
constexpr DWORD WindowOwnerExitWaitMs = 10000;
// What the launcher says when neither process tells: the run went on as it
// should, as far as the launcher can see.
constexpr DWORD UnknownInstallerResult = 0;

// The exit code of the watch's result process once it has ended, waiting up
// to WindowOwnerExitWaitMs (no wait for one that ended already); otherwise
// that of `started`, the process the launcher started, if it has ended,
// waiting as long for it when a window came and its owner couldn't be
// opened (it may be the owner, still cleaning up); otherwise
// UnknownInstallerResult. `started` may be null.
DWORD InstallerResult(const SetupWatch& watch, HANDLE started);
