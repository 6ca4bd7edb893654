#include "launcher/setup_launcher.h"

#include "launcher/installer_choice.h"
#include "launcher/installer_watch.h"
#include "launcher/start_failure.h"
#include "launcher/version_gate.h"
#include "platform/registry.h"

int RunSetupLauncher(int argc, char** argv) {
  // The key and the value's buffer live until the run ends, the installer's
  // whole run included.
  const TRegKey productKey(HKEY_CURRENT_USER, ProductKeyPath, ProductKeyAccess);
  TRegValue installedVersion(productKey, VersionValueName);
  if (!InstallMayProceed(argc, argv, ProbeInstalledVersion(installedVersion))) {
    return LauncherExitStatus;
  }

  const SetupProgramPath installer = ChooseSetupProgram();
  if (installer.error != ERROR_SUCCESS) {
    return TellFailedStart(installer.text, installer.error);
  }
  const SetupStart start = StartSetupProgram(installer.text);
  // With nothing started there is no window to wait for.
  if (start.processId == SetupProgramNotStarted) {
    return TellFailedStart(installer.text, start.error);
  }
  WaitForSetupWindow(start.process);
  if (start.process != nullptr) {
    CloseHandle(start.process);
  }
  return LauncherExitStatus;
}
