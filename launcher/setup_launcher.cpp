#include "launcher/setup_launcher.h"

#include "launcher/deployment.h"
#include "launcher/installer_choice.h"
#include "launcher/installer_result.h"
#include "launcher/watch/installer_watch.h"
#include "launcher/one_setup.h"
#include "launcher/start_failure.h"
#include "launcher/version_gate.h"
#include "platform/registry.h"

int RunSetupLauncher() {
  // Before the gate, so that two launchers never ask two questions.
  const SetupSessionClaim claim;
  if (claim.AnotherSetupRuns()) {
    BringSetupWindowForward();
    return static_cast<int>(ERROR_INSTALL_ALREADY_RUNNING);
  }

  const LauncherArguments arguments = ReadLauncherArguments(GetCommandLineW());
  const bool unattended = RunsUnattended(arguments.forInstaller);

  // The key and the value's buffer live until the run ends, the installer's
  // whole run included.
  const TRegKey productKey(HKEY_CURRENT_USER, ProductKeyPath, ProductKeyAccess);
  TRegValue installedVersion(productKey, VersionValueName);
  const GateVerdict verdict =
      JudgeInstall(arguments.automaticStart, ProbeInstalledVersion(installedVersion), unattended);
  if (!verdict.proceeds) {
    return verdict.status;
  }

  const SetupProgramPath installer = ChooseSetupProgram();
  if (installer.error != ERROR_SUCCESS) {
    return TellFailedStart(installer.text, installer.error, unattended);
  }
  // Settled before the start: naming them may ask the network (a mapped
  // drive's share), and without a job the first look at the installer's
  // processes must come at once, while it surely runs.
  InstallerPlaces places = {};
  FindInstallerPlaces(installer.text, &places);
  // Another program's window with the title (a folder of that name open in
  // File Explorer) is never the installer's.
  const ExistingSetupWindows existing;
  const SetupStart start = StartSetupProgram(installer.text, arguments.forInstaller);
  // With nothing started there is no window to wait for.
  if (start.processId == SetupProgramNotStarted) {
    return TellFailedStart(installer.text, start.error, unattended);
  }
  const SetupWatch watch = WaitForSetupWindow(start, places, existing);
  const DWORD result = InstallerResult(watch, start.process);
  if (watch.resultProcess != nullptr) {
    CloseHandle(watch.resultProcess);
  }
  if (start.process != nullptr) {
    CloseHandle(start.process);
  }
  // Nothing ends with the job: the installed program runs on.
  if (start.job != nullptr) {
    CloseHandle(start.job);
  }
  return static_cast<int>(result);
}
