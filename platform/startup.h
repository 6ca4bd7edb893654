// What the process does before and after main: restrict the library search,
// split the command line, call the entry, hand back its status. Apart from
// the process entry itself, so that the tests can see its order of calls.
#pragma once

using LauncherEntry = int (*)(int argc, char** argv);

// The status that tells a caller the start-up itself could not run the entry.
constexpr int StartupFailureStatus = 1;

// Returns the entry's status, or StartupFailureStatus when no argument
// vector could be built (the command line is longer than any the system
// makes, or its storage cannot be had).
int RunStartup(LauncherEntry entry);
