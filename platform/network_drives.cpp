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
