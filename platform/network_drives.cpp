#include "platform/network_drives.h"

#include <cstdint>

#include "platform/bounded_text.h"
#include "platform/library_search.h"

namespace {

constexpr char NetworkLibraryName[] = "mpr.dll";
constexpr char UniversalNameName[] = "WNetGetUniversalNameW";
constexpr DWORD NetworkNoError = 0;
constexpr WCHAR DriveSeparator = WIDE_TEXT(':');
constexpr WCHAR Backslash = WIDE_TEXT('\\');
// "Z:\" and its NUL.
constexpr std::size_t DriveRootUnits = 4;
constexpr DWORD UniversalNameBufferBytes = 4096;
// A drive's target in the object manager's form: "\??\" before a path,
// "UNC\" after it before a share's, whose own "\\" it stands for.
constexpr WCHAR ObjectPrefix[] = WIDE_TEXT("\\??\\");
constexpr std::size_t ObjectPrefixUnits = sizeof ObjectPrefix / sizeof(WCHAR) - 1;
constexpr WCHAR ShareMark[] = WIDE_TEXT("UNC\\");
constexpr std::size_t ShareMarkUnits = sizeof ShareMark / sizeof(WCHAR) - 1;
constexpr WCHAR ShareLead[] = WIDE_TEXT("\\\\");
// QueryDosDeviceW's list of targets, of which the first counts.
constexpr DWORD DeviceTargetUnits = 1024;

// The system headers' own type: a calling convention lost here would
// corrupt the stack on 32-bit Windows alone.
using UniversalNameCall = decltype(&::WNetGetUniversalNameW);

// Where the network provider writes a UNC name: its structure first, the
// text after it.
struct UniversalNameBuffer {
  alignas(UNIVERSAL_NAME_INFOW) BYTE bytes[UniversalNameBufferBytes];
};

}  // namespace

bool UniversalFormOf(const WCHAR* path, WCHAR* universal, std::size_t capacity) {
  if (BoundedTextLength(path, DriveRootUnits - 1) < DriveRootUnits - 1 ||
      path[1] != DriveSeparator || path[2] != Backslash) {
    return false;
  }
  const WCHAR root[DriveRootUnits] = {path[0], DriveSeparator, Backslash, WCHAR{}};
  if (GetDriveTypeW(root) != DRIVE_REMOTE) {
    return false;
  }
  const auto universalName = FindLibraryCall<UniversalNameCall>(
      LoadSystemLibrary(NetworkLibraryName), UniversalNameName);
  if (universalName == nullptr) {
    return false;
  }
  UniversalNameBuffer buffer = {};
  DWORD size = UniversalNameBufferBytes;
  if (universalName(path, UNIVERSAL_NAME_INFO_LEVEL, buffer.bytes, &size) != NetworkNoError) {
    return false;
  }
  const auto* info = reinterpret_cast<const UNIVERSAL_NAME_INFOW*>(buffer.bytes);
  if (info->lpUniversalName == nullptr) {
    return false;
  }
  // The provider writes the text into the buffer it was given: the read
  // stops at its end, whatever room the caller has.
  const auto textAt = reinterpret_cast<std::uintptr_t>(info->lpUniversalName);
  const auto bufferAt = reinterpret_cast<std::uintptr_t>(buffer.bytes);
  if (textAt < bufferAt || textAt >= bufferAt + UniversalNameBufferBytes) {
    return false;
  }
  const std::size_t unitsInBuffer = (bufferAt + UniversalNameBufferBytes - textAt) / sizeof(WCHAR);
  const WCHAR* text = info->lpUniversalName;
  const std::size_t bound = unitsInBuffer < capacity ? unitsInBuffer : capacity;
  const std::size_t length = BoundedTextLength(text, bound);
  if (length == 0 || length >= bound) {
    return false;
  }
  for (std::size_t index = 0; index <= length; ++index) {
    universal[index] = index < length ? text[index] : WCHAR{};
  }
  return true;
}

bool SubstFormOf(const WCHAR* path, WCHAR* folderForm, std::size_t capacity) {
  if (BoundedTextLength(path, DriveRootUnits - 1) < DriveRootUnits - 1 ||
      path[1] != DriveSeparator || path[2] != Backslash) {
    return false;
  }
  const WCHAR device[] = {path[0], DriveSeparator, WCHAR{}};
  WCHAR target[DeviceTargetUnits] = {};
  if (QueryDosDeviceW(device, target, DeviceTargetUnits) == 0) {
    return false;
  }
  // A drive subst made names a path ("\??\C:\Media", "\??\UNC\server\...");
  // any other names a device.
  const std::size_t length = BoundedTextLength(target, DeviceTargetUnits);
  if (length <= ObjectPrefixUnits || length == DeviceTargetUnits ||
      !SameUnits(target, ObjectPrefix, ObjectPrefixUnits)) {
    return false;
  }
  std::size_t used = 0;
  const WCHAR* rest = &target[ObjectPrefixUnits];
  const bool share = length > ObjectPrefixUnits + ShareMarkUnits && SameUnits(rest, ShareMark, ShareMarkUnits);
  const bool folderFits =
      share ? AppendFixed(ShareLead, folderForm, &used, capacity) &&
                  AppendBounded(&rest[ShareMarkUnits], DeviceTargetUnits - ObjectPrefixUnits - ShareMarkUnits,
                                folderForm, &used, capacity)
            : AppendBounded(rest, DeviceTargetUnits - ObjectPrefixUnits, folderForm, &used, capacity);
  // The rest of the path from the drive's own backslash on.
  return folderFits && AppendBounded(&path[2], capacity, folderForm, &used, capacity);
}
