// The launcher's whole run, from its command line to the exit status.
#pragma once

// A run the gate stopped, or the user ended with No. An installer that ran
// ends the run with its own exit code (InstallerResult), a start that failed
// with the system's error code (TellFailedStart), a launcher that found
// another setup running with ERROR_INSTALL_ALREADY_RUNNING, and one that
// nobody could ask about a newer installed version with
// ERROR_PRODUCT_VERSION.
constexpr int LauncherExitStatus = 0;

// Reads its arguments from the UTF-16 command line itself (see
// ReadLauncherArguments), never from main's 8-bit argv.
int RunSetupLauncher();
