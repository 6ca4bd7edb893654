// The process entry of the Windows build. The launcher links no C run-time:
// its own start-up (platform/startup.cpp) does what a run-time's would, by the
// launcher's rules, and this file only joins it to main and to the process's
// end.
#include "platform/startup.h"
#include "platform/windows_api.h"

int main(int argc, char** argv);

namespace {

// Calling main is what a start-up is for; standard C++ forbids it only to
// programs that have a run-time's start-up doing it for them.
int CallMain(int argc, char** argv) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
  return main(argc, argv);
#pragma GCC diagnostic pop
}

}  // namespace

// gcc calls this from main on Windows targets to run global constructors; the
// launcher has none.
extern "C" void __main() {}  // NOLINT(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)

extern "C" void SetupStartup() { ExitProcess(static_cast<UINT>(RunStartup(CallMain))); }
