#include "platform/startup.h"

#include <cstddef>

#include "platform/bounded_text.h"
#include "platform/command_line.h"
#include "platform/library_search.h"
#include "platform/windows_api.h"

namespace {

constexpr DWORD ModulePathBufferSize = 1024;
constexpr DWORD NoHeapFlags = 0;
// Windows caps a command line at 32,767 units; its 8-bit form can take two
// bytes a unit. Anything longer is not a command line the system made.
constexpr std::size_t MaxCommandLineLength = std::size_t{2} * 32767;

}  // namespace

int RunStartup(LauncherEntry entry) {
  // First, before any call that could make the system load a library.
  RestrictLibrarySearch();

  const char* commandLine = GetCommandLineA();
  const std::size_t commandLength = BoundedTextLength(commandLine, MaxCommandLineLength + 1);
  if (commandLength > MaxCommandLineLength) {
    return StartupFailureStatus;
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
  void* block = HeapAlloc(GetProcessHeap(), NoHeapFlags, argvCapacity * sizeof(char*) + textCapacity);
  if (block == nullptr) {
    return StartupFailureStatus;
  }
  char** argv = static_cast<char**>(block);
  char* text = reinterpret_cast<char*>(argv + argvCapacity);
  const int argc = SplitCommandLine(modulePath, commandLine, text, textCapacity, argv, argvCapacity);
  const int status = argc == ArgumentStorageTooSmall ? StartupFailureStatus : entry(argc, argv);
  HeapFree(GetProcessHeap(), NoHeapFlags, block);
  return status;
}
