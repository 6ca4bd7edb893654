// The process entry of the Windows build. The launcher links no C run-time:
// this start-up splits the command line itself, by the launcher's own rules
// rather than the run-time's, hands the vector to main and ends the process
// with main's result.
#include <cstddef>

#include "launcher/command_line.h"
#include "launcher/text.h"
#include "platform/windows_api.h"

int main(int argc, char** argv);

namespace {

// The status that tells a caller the start-up itself could not run main.
constexpr UINT StartupFailureStatus = 1;
constexpr DWORD ModulePathBufferSize = 1024;
// Windows caps a command line at 32,767 units; its 8-bit form can take two
// bytes a unit. Anything longer is not a command line the system made.
constexpr std::size_t MaxCommandLineLength = 2 * 32767;

}  // namespace

// gcc calls this from main on Windows targets to run global constructors; the
// launcher has none.
extern "C" void __main() {}  // NOLINT(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)

extern "C" void SetupStartup() {
  const char* commandLine = GetCommandLineA();
  const std::size_t commandLength = BoundedTextLength(commandLine, MaxCommandLineLength + 1);
  if (commandLength > MaxCommandLineLength) {
    ExitProcess(StartupFailureStatus);
  }
  char modulePath[ModulePathBufferSize];
  const DWORD reported = GetModuleFileNameA(nullptr, modulePath, ModulePathBufferSize);
  modulePath[reported < ModulePathBufferSize ? reported : ModulePathBufferSize - 1] = '\0';
  const std::size_t pathLength = BoundedTextLength(modulePath, ModulePathBufferSize);

  // Each argument takes at least one byte of the command line, and its text
  // with its NUL at most one byte more than it took; so the command line's
  // length bounds both the count and the text.
  const std::size_t argvCapacity = commandLength + 2;
  const std::size_t textCapacity = pathLength + 1 + 2 * commandLength;
  void* block = HeapAlloc(GetProcessHeap(), 0, argvCapacity * sizeof(char*) + textCapacity);
  if (block == nullptr) {
    ExitProcess(StartupFailureStatus);
  }
  char** argv = static_cast<char**>(block);
  char* text = reinterpret_cast<char*>(argv + argvCapacity);
  const int argc = SplitCommandLine(modulePath, commandLine, text, textCapacity, argv, argvCapacity);
  if (argc == ArgumentStorageTooSmall) {
    ExitProcess(StartupFailureStatus);
  }
  // Calling main is what a start-up is for; standard C++ forbids it only to
  // programs that have a run-time's start-up doing it for them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
  const int status = main(argc, argv);
#pragma GCC diagnostic pop
  ExitProcess(static_cast<UINT>(status));
}
