// Arbitrary value bytes, of any size and with or without a NUL, through the
// version judgement; each result is checked against a reading made with the
// C library's own signed decimal conversion.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "launcher/version_gate.h"

namespace {

// strtol reads as the field reader does in the "C" locale: the same white
// space, one sign, all digits, and with no digits it stops at the start. Its
// range is wider, so clamping its result gives the 32-bit saturation.
bool ReferenceQuad(const char* text, std::int64_t (&fields)[4]) {
  const char* cursor = text;
  for (int field = 0; field < 4; ++field) {
    char* stop = nullptr;
    errno = 0;
    const long long value = std::strtoll(cursor, &stop, 10);
    fields[field] = value > INT32_MAX ? INT32_MAX : value < INT32_MIN ? INT32_MIN : value;
    if (*stop != (field < 3 ? '.' : '\0')) {
      return false;
    }
    cursor = stop + 1;
  }
  return true;
}

InstalledVersionState ReferenceState(const std::uint8_t* data, std::size_t size) {
  if (std::memchr(data, 0, size) == nullptr) {
    return InstalledVersionState::OlderOrNone;
  }
  std::int64_t fields[4] = {};
  if (!ReferenceQuad(reinterpret_cast<const char*>(data), fields)) {
    return InstalledVersionState::OlderOrNone;
  }
  const std::int64_t shipped[4] = {3, 0, 0, 5};
  for (int field = 0; field < 4; ++field) {
    if (fields[field] != shipped[field]) {
      return fields[field] > shipped[field] ? InstalledVersionState::Newer
                                            : InstalledVersionState::OlderOrNone;
    }
  }
  return InstalledVersionState::Same;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (JudgeVersionText(data, size) != ReferenceState(data, size)) {
    std::abort();
  }
  return 0;
}
