#include "launcher/setup_launcher.h"

#include "launcher/installer_choice.h"
#include "launcher/installer_watch.h"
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
  HANDLE process = nullptr;
  // With nothing started there is no window to wait for.
  if (StartSetupProgram(installer.text, &process) == SetupProgramNotStarted) {
    return LauncherExitStatus;
  }
  WaitForSetupWindow(process);
  if (process != nullptr) {
    CloseHandle(process);
  }
  return LauncherExitStatus;
}
