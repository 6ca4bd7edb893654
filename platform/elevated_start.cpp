#include "platform/elevated_start.h"

#include <cstddef>

#include "platform/bounded_text.h"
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
constexpr WCHAR VerbatimPrefix[] = WIDE_TEXT("\\\\?\\");
constexpr std::size_t VerbatimPrefixUnits = sizeof VerbatimPrefix / sizeof(WCHAR) - 1;
constexpr WCHAR VerbatimSharePrefix[] = WIDE_TEXT("\\\\?\\UNC\\");
constexpr WCHAR ShareLead[] = WIDE_TEXT("\\\\");
constexpr std::size_t ShareLeadUnits = sizeof ShareLead / sizeof(WCHAR) - 1;

// The system headers' own types: a calling convention lost here would
// corrupt the stack on 32-bit Windows alone.
using ShellExecuteExCall = decltype(&::ShellExecuteExW);
using CoInitializeExCall = decltype(&::CoInitializeEx);
using CoUninitializeCall = decltype(&::CoUninitialize);

// `drivePath` ("X:\...") in a form the elevated session can reach, into
// `plain` (UniversalNameUnits); false where it needs none or can't be had.
bool ReachableForm(const WCHAR* drivePath, WCHAR* plain) {
  return UniversalFormOf(drivePath, plain, UniversalNameUnits) ||
         SubstFormOf(drivePath, plain, UniversalNameUnits);
}

// A path on a drive of the user's logon session names nothing in an
// elevated session, which has none of its drive letters: a mapped drive's
// path, "Z:\...", goes in its UNC form, "\\server\share\..." (a verbatim
// one's, "\\?\Z:\...", as "\\?\UNC\server\share\..."); a drive that
// subst made goes as the folder it stands for. Any other path, or one that
// can't be converted, is kept as it is. `named` has UniversalNameUnits.
const WCHAR* ForElevatedSession(const WCHAR* path, WCHAR* named) {
  const bool verbatim = path[0] == Backslash && path[1] == Backslash && path[2] == QuestionMark &&
                        path[3] == Backslash;
  if (!verbatim) {
    return ReachableForm(path, named) ? named : path;
  }
  WCHAR plain[UniversalNameUnits] = {};
  if (!ReachableForm(&path[VerbatimPrefixUnits], plain)) {
    return path;
  }
  std::size_t used = 0;
  named[0] = WCHAR{};
  // The share's "\\" gives way to the verbatim share prefix.
  const bool share = plain[0] == Backslash && plain[1] == Backslash;
  const bool fits =
      share ? AppendFixed(VerbatimSharePrefix, named, &used, UniversalNameUnits) &&
                  AppendBounded(&plain[ShareLeadUnits], UniversalNameUnits - ShareLeadUnits, named, &used,
                         UniversalNameUnits)
            : AppendFixed(VerbatimPrefix, named, &used, UniversalNameUnits) &&
                  AppendBounded(plain, UniversalNameUnits, named, &used, UniversalNameUnits);
  return fits ? named : path;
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
