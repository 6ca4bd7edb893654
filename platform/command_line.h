// Splitting the process command line into the argument vector handed to main.
#pragma once

#include <cstddef>

#include "platform/windows_api.h"

// Returned instead of a count when the caller's storage is too small.
constexpr int ArgumentStorageTooSmall = -1;

// Builds argv for main: entry 0 is `programPath` (the running module's own
// path, whatever the command line calls it), the further entries come from
// `commandLine` after its program name, and a null entry ends the vector.
//
// The program name ends at the first blank or tab outside double quotes;
// quotes anywhere in it open and close such stretches, so a name quoted in
// part ("D:\Sorvel 30\"setup.exe) is one name, and backslashes in it are
// plain. Arguments are separated by runs of blanks and tabs; double quotes
// open and close stretches in which blanks and tabs belong to the argument
// and are themselves dropped; a backslash right before a double quote makes
// it a literal quote, and every other backslash is kept. No wildcard
// expansion takes place.
//
// The argument texts are written to `text`, the pointers to `argv`; neither is
// written past its capacity. Returns the argument count (at least 1), or
// ArgumentStorageTooSmall.
int SplitCommandLine(const char* programPath, const char* commandLine, char* text,
                     std::size_t textCapacity, char** argv, std::size_t argvCapacity);

// Where the arguments of `commandLine` (UTF-16, as GetCommandLineW gives it)
// begin: past the program name, by the rule above, and the blanks and tabs
// after it. What follows is the rest of the line as typed.
const WCHAR* ArgumentsOf(const WCHAR* commandLine);

// Splits the first argument off `arguments` (which begins with it) by the
// rules above and returns where the next one begins, past the blanks and
// tabs between them. The argument, without its quotes, goes to `word`,
// NUL-terminated: as much as fits in `capacity` units, and `*whole` tells
// whether that was all of it.
const WCHAR* NextArgument(const WCHAR* arguments, WCHAR* word, std::size_t capacity, bool* whole);
