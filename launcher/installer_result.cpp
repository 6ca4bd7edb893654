#include "launcher/installer_result.h"

namespace {

constexpr DWORD NoWait = 0;

// The exit code of `process` if it ends within `waitMs`.
bool EndedWithCode(HANDLE process, DWORD waitMs, DWORD* code) {
  return process != nullptr && WaitForSingleObject(process, waitMs) == WAIT_OBJECT_0 &&
         GetExitCodeProcess(process, code) != FALSE;
}

}  // namespace

DWORD InstallerResult(HANDLE windowOwner, HANDLE started) {
  DWORD code = UnknownInstallerResult;
  if (EndedWithCode(windowOwner, WindowOwnerExitWaitMs, &code)) {
    return code;
  }
  // Without a hand-over this is the same process, and still running.
  if (EndedWithCode(started, NoWait, &code)) {
    return code;
  }
  return UnknownInstallerResult;
}
