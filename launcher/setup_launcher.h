// The launcher's whole run, from the argument vector to the exit status.
#pragma once

// A run that went as it should: the gate stopped it, the user answered No,
// or the installer started and its window came and went. A start that failed
// ends instead with the system's error code (TellFailedStart).
constexpr int LauncherExitStatus = 0;

int RunSetupLauncher(int argc, char** argv);
