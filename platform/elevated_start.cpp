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
constexpr WCHAR DriveSeparator = WIDE_TEXT(':');
// "\\?\" before a drive's path, "\\?\UNC\" before a share's, and the
// share's own "\\" that the latter stands for.
constexpr WCHAR VerbatimPrefix[] = WIDE_TEXT("\\\\?\\");
constexpr std::size_t VerbatimPrefixUnits = sizeof VerbatimPrefix / sizeof(WCHAR) - 1;
constexpr WCHAR VerbatimSharePrefix[] = WIDE_TEXT("\\\\?\\UNC\\");
constexpr WCHAR ShareLead[] = WIDE_TEXT("\\\\");
constexpr std::size_t ShareLeadUnits = sizeof ShareLead / sizeof(WCHAR) - 1;
// A drive's target in the object manager's form: "\??\" before a path,
// "UNC\" after it before a share's.
constexpr WCHAR ObjectPrefix[] = WIDE_TEXT("\\??\\");
constexpr std::size_t ObjectPrefixUnits = sizeof ObjectPrefix / sizeof(WCHAR) - 1;
constexpr WCHAR ShareMark[] = WIDE_TEXT("UNC\\");
constexpr std::size_t ShareMarkUnits = sizeof ShareMark / sizeof(WCHAR) - 1;
// QueryDosDeviceW's list of targets, of which the first counts.
constexpr DWORD DeviceTargetUnits = 1024;

// The system headers' own types: a calling convention lost here would
// corrupt the stack on 32-bit Windows alone.
using ShellExecuteExCall = decltype(&::ShellExecuteExW);
using CoInitializeExCall = decltype(&::CoInitializeEx);
using CoUninitializeCall = decltype(&::CoUninitialize);

bool SameUnits(const WCHAR* text, const WCHAR* other, std::size_t units) {
  for (std::size_t index = 0; index < units; ++index) {
    if (text[index] != other[index]) {
      return false;
    }
  }
  return true;
}

// Appends `text` (up to its NUL, read within its `textUnits`) to `out` at
// `*used`; false, with nothing more written, when it has no NUL there or it
// and a NUL would not fit in `capacity` units.
bool Append(const WCHAR* text, std::size_t textUnits, WCHAR* out, std::size_t* used,
            std::size_t capacity) {
  const std::size_t length = BoundedTextLength(text, textUnits);
  if (length == textUnits || *used + length >= capacity) {
    return false;
  }
  for (std::size_t index = 0; index < length; ++index) {
    out[*used + index] = text[index];
  }
  *used += length;
  out[*used] = WCHAR{};
  return true;
}

// Appends the fixed text `text` to `out` at `*used`, as Append does.
template <std::size_t Units>
bool AppendFixed(const WCHAR (&text)[Units], WCHAR* out, std::size_t* used, std::size_t capacity) {
  if (*used + Units > capacity) {
    return false;
  }
  for (std::size_t index = 0; index < Units; ++index) {
    out[*used + index] = text[index];
  }
  *used += Units - 1;
  return true;
}

// The folder a drive that subst made stands for ("C:\Media", or a share's
// "\\server\share\..."), into `folder`; false for any other drive.
bool SubstFolderOf(WCHAR letter, WCHAR* folder, std::size_t capacity) {
  const WCHAR device[] = {letter, DriveSeparator, WCHAR{}};
  WCHAR target[DeviceTargetUnits] = {};
  if (QueryDosDeviceW(device, target, DeviceTargetUnits) == 0) {
    return false;
  }
  // The object manager's form of a path: "\??\C:\Media", "\??\UNC\server\...".
  const std::size_t length = BoundedTextLength(target, DeviceTargetUnits);
  if (length <= ObjectPrefixUnits || !SameUnits(target, ObjectPrefix, ObjectPrefixUnits)) {
    return false;
  }
  std::size_t used = 0;
  folder[0] = WCHAR{};
  const WCHAR* rest = &target[ObjectPrefixUnits];
  if (length > ObjectPrefixUnits + ShareMarkUnits && SameUnits(rest, ShareMark, ShareMarkUnits)) {
    return AppendFixed(ShareLead, folder, &used, capacity) &&
           Append(&rest[ShareMarkUnits], DeviceTargetUnits - ObjectPrefixUnits - ShareMarkUnits, folder,
                  &used, capacity);
  }
  return Append(rest, DeviceTargetUnits - ObjectPrefixUnits, folder, &used, capacity);
}

// `drivePath` ("X:\...") in a form the elevated session can reach, into
// `plain` (UniversalNameUnits); false where it needs none or can't be had.
bool ReachableForm(const WCHAR* drivePath, WCHAR* plain) {
  if (UniversalFormOf(drivePath, plain, UniversalNameUnits)) {
    return true;
  }
  const bool onDrive = drivePath[0] != WCHAR{} && drivePath[1] == DriveSeparator && drivePath[2] == Backslash;
  if (!onDrive || !SubstFolderOf(drivePath[0], plain, UniversalNameUnits)) {
    return false;
  }
  std::size_t used = BoundedTextLength(plain, UniversalNameUnits);
  return Append(&drivePath[2], UniversalNameUnits, plain, &used, UniversalNameUnits);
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
                  Append(&plain[ShareLeadUnits], UniversalNameUnits - ShareLeadUnits, named, &used,
                         UniversalNameUnits)
            : AppendFixed(VerbatimPrefix, named, &used, UniversalNameUnits) &&
                  Append(plain, UniversalNameUnits, named, &used, UniversalNameUnits);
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
