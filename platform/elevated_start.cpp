#include "platform/elevated_start.h"

#include <cstddef>

#include "platform/library_search.h"
#include "platform/network_drives.h"

namespace {

constexpr char ShellLibraryName[] = "shell32.dll";
constexpr char ComLibraryName[] = "ole32.dll";
constexpr char ShellExecuteExName[] = "ShellExecuteExW";
constexpr char CoInitializeExName[] = "CoInitializeEx";
constexpr char CoUninitializeName[] = "CoUninitialize";
constexpr WCHAR ElevationVerb[] = WIDE_TEXT("runas");
constexpr DWORD CurrentFolderBufferUnits = 1024;
// A share's name in place of a drive letter makes a path longer: room for a
// folder of the whole buffer on a share with a long name.
constexpr std::size_t UniversalNameUnits = std::size_t{2} * CurrentFolderBufferUnits;
// The launcher tells of a failed start itself, in one box of its own.
constexpr ULONG ElevatedStartMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
constexpr DWORD ComThreading = COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE;
constexpr WCHAR Backslash = WIDE_TEXT('\\');
constexpr WCHAR QuestionMark = WIDE_TEXT('?');
// "\\?\" before a drive's path, "\\?\UNC\" before a share's, and the
// share's own "\\" that the latter stands for.
constexpr std::size_t VerbatimPrefixUnits = 4;
constexpr WCHAR VerbatimSharePrefix[] = WIDE_TEXT("\\\\?\\UNC\\");
constexpr std::size_t VerbatimSharePrefixUnits = sizeof VerbatimSharePrefix / sizeof(WCHAR) - 1;
constexpr std::size_t ShareLeadUnits = 2;

// The system headers' own types: a calling convention lost here would
// corrupt the stack on 32-bit Windows alone.
using ShellExecuteExCall = decltype(&::ShellExecuteExW);
using CoInitializeExCall = decltype(&::CoInitializeEx);
using CoUninitializeCall = decltype(&::CoUninitialize);

// A path on a mapped drive, "Z:\...", names nothing in an elevated session,
// which has no such drive letter; its UNC form, "\\server\share\...", does,
// and a verbatim one's, "\\?\Z:\...", is "\\?\UNC\server\share\...". Any
// other path, or one the provider can't convert, is kept as it is.
const WCHAR* ForElevatedSession(const WCHAR* path, WCHAR* universal) {
  if (UniversalFormOf(path, universal, UniversalNameUnits)) {
    return universal;
  }
  const bool verbatim = path[0] == Backslash && path[1] == Backslash && path[2] == QuestionMark &&
                        path[3] == Backslash;
  // The share's "\\" gives way to the verbatim share prefix, one unit longer.
  constexpr std::size_t Widening = VerbatimSharePrefixUnits - ShareLeadUnits;
  if (!verbatim ||
      !UniversalFormOf(path + VerbatimPrefixUnits, universal + Widening, UniversalNameUnits - Widening)) {
    return path;
  }
  for (std::size_t index = 0; index < VerbatimSharePrefixUnits; ++index) {
    universal[index] = VerbatimSharePrefix[index];
  }
  return universal;
}

// Success codes are the non-negative ones: S_FALSE, for a thread that had COM
// already, must be undone just as S_OK.
bool Succeeded(HRESULT result) { return result >= 0; }

}  // namespace

bool StartElevatedThroughShell(const WCHAR* path, const WCHAR* parameters, HANDLE* process,
                               DWORD* error) {
  *process = nullptr;
  *error = ERROR_SUCCESS;
  const auto shellExecuteEx =
      FindLibraryCall<ShellExecuteExCall>(LoadSystemLibrary(ShellLibraryName), ShellExecuteExName);
  // The start still needs the elevation that nothing here can ask for.
  if (shellExecuteEx == nullptr) {
    *error = ERROR_ELEVATION_REQUIRED;
    return false;
  }

  // The shell may hand a start to extensions that run as COM objects, and
  // asks its callers to set COM up first. Without ole32 the start is still
  // tried: an executable needs no extension.
  HMODULE com = LoadSystemLibrary(ComLibraryName);
  const auto coInitializeEx = FindLibraryCall<CoInitializeExCall>(com, CoInitializeExName);
  const auto coUninitialize = FindLibraryCall<CoUninitializeCall>(com, CoUninitializeName);
  const bool comReady = coInitializeEx != nullptr && coUninitialize != nullptr &&
                        Succeeded(coInitializeEx(nullptr, ComThreading));

  // Named, not left to the shell: an elevated start would otherwise begin in
  // the system folder rather than where the launcher was started.
  WCHAR currentFolder[CurrentFolderBufferUnits];
  const DWORD folderLength = GetCurrentDirectoryW(CurrentFolderBufferUnits, currentFolder);
  const bool folderRead = folderLength != 0 && folderLength < CurrentFolderBufferUnits;

  WCHAR fileName[UniversalNameUnits];
  WCHAR folderName[UniversalNameUnits];

  SHELLEXECUTEINFOW start = {};
  start.cbSize = sizeof start;
  start.fMask = ElevatedStartMask;
  start.lpVerb = ElevationVerb;
  start.lpFile = ForElevatedSession(path, fileName);
  start.lpParameters = parameters[0] != WCHAR{} ? parameters : nullptr;
  start.lpDirectory =
      folderRead ? ForElevatedSession(currentFolder, folderName) : nullptr;
  start.nShow = SW_SHOWNORMAL;
  // Whether it started is the call's answer alone: a failure may leave no
  // error behind.
  const bool started = shellExecuteEx(&start) != FALSE;
  // Read before COM is undone, which may make calls of its own.
  if (!started) {
    *error = GetLastError();
  }

  if (comReady) {
    coUninitialize();
  }
  if (started) {
    *process = start.hProcess;
  }
  return started;
}
