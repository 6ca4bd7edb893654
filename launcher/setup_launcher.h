// The launcher's whole run, from the argument vector to the exit status.
#pragma once

// Every run ends with this status, whether the installer ran or not.
constexpr int LauncherExitStatus = 0;

int RunSetupLauncher(int argc, char** argv);
