#include "launcher/setup_launcher.h"

#include "launcher/installer_choice.h"
#include "launcher/installer_watch.h"

int RunSetupLauncher(int /*argc*/, char** /*argv*/) {
  const SetupProgramPath installer = ChooseSetupProgram();
  HANDLE process = nullptr;
  // With nothing started there is no window to wait for.
  if (StartSetupProgram(installer.text, &process) == SetupProgramNotStarted) {
    return LauncherExitStatus;
  }
  WaitForSetupWindow(process);
  CloseHandle(process);
  return LauncherExitStatus;
}
