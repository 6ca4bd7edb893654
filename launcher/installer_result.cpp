#include "launcher/installer_result.h"

namespace {

constexpr DWORD NoWait = 0;

// The exit code of `process` if it ends within `waitMs`.
bool EndedWithCode(HANDLE process, DWORD waitMs, DWORD* code) {
  return process != nullptr && WaitForSingleObject(process, waitMs) == WAIT_OBJECT_0 &&
         GetExitCodeProcess(process, code) != FALSE;
}

}  // namespace

DWORD InstallerResult(const SetupWatch& watch, HANDLE started) {
  DWORD code = UnknownInstallerResult;
  if (EndedWithCode(watch.resultProcess, WindowOwnerExitWaitMs, &code)) {
    return code;
  }
  // Without a hand-over this is the same process, already waited for.
  const bool ownerUnknown = watch.windowSeen && watch.resultProcess == nullptr;
  if (EndedWithCode(started, ownerUnknown ? WindowOwnerExitWaitMs : NoWait, &code)) {
    return code;
  }
  return UnknownInstallerResult;
}
