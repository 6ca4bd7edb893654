#include "launcher/version_gate.h"

#include "launcher/setup_launcher.h"
#include "platform/library_search.h"

namespace {

constexpr char FieldSeparator = '.';
constexpr int FieldCount = 4;
constexpr std::int64_t LargestField = INT32_MAX;
constexpr std::int64_t SmallestField = INT32_MIN;
constexpr std::int64_t DecimalBase = 10;

// The white space a signed decimal reading skips: blank, tab, line feed,
// vertical tab, form feed and carriage return, and no other byte.
bool IsWhiteSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads one signed decimal field starting at `text` and sets `*stop` to
// where the reading stopped. All digits are taken; the value saturates to
// the signed 32-bit range. With no digits the value is 0 and the reading
// stops where the field began, before any white space it skipped.
std::int32_t ReadField(const char* text, const char** stop) {
  const char* cursor = text;
  while (IsWhiteSpace(*cursor)) {
    ++cursor;
  }
  const bool negative = *cursor == '-';
  if (*cursor == '+' || *cursor == '-') {
    ++cursor;
  }
  if (!IsDigit(*cursor)) {
    *stop = text;
    return 0;
  }
  // Growing past the magnitude of the smallest field cannot change the
  // saturated result, so the magnitude stops growing there.
  const std::int64_t magnitudeCap = -SmallestField + 1;
  std::int64_t magnitude = 0;
  while (IsDigit(*cursor)) {
    if (magnitude < magnitudeCap) {
      magnitude = magnitude * DecimalBase + (*cursor - '0');
    }
    ++cursor;
  }
  *stop = cursor;
  const std::int64_t value = negative ? -magnitude : magnitude;
  if (value > LargestField) {
    return INT32_MAX;
  }
  if (value < SmallestField) {
    return INT32_MIN;
  }
  return static_cast<std::int32_t>(value);
}

bool ParseVersionQuad(const char* text, VersionQuad* version) {
  const char* cursor = text;
  for (int field = 0; field < FieldCount; ++field) {
    const char* stop = nullptr;
    version->fields[field] = ReadField(cursor, &stop);
    const char expectedStop = field + 1 < FieldCount ? FieldSeparator : '\0';
    if (*stop != expectedStop) {
      return false;
    }
    cursor = stop + 1;
  }
  return true;
}

InstalledVersionState CompareWithShipped(const VersionQuad& installed) {
  for (int field = 0; field < FieldCount; ++field) {
    if (installed.fields[field] > ShippedVersion.fields[field]) {
      return InstalledVersionState::Newer;
    }
    if (installed.fields[field] < ShippedVersion.fields[field]) {
      return InstalledVersionState::OlderOrNone;
    }
  }
  return InstalledVersionState::Same;
}

bool HasTerminator(const BYTE* bytes, std::size_t size) {
  for (std::size_t index = 0; index < size; ++index) {
    if (bytes[index] == 0) {
      return true;
    }
  }
  return false;
}

}  // namespace

InstalledVersionState JudgeVersionText(const BYTE* bytes, std::size_t size) {
  // Only text that ends within its buffer is read at all.
  if (bytes == nullptr || !HasTerminator(bytes, size)) {
    return InstalledVersionState::OlderOrNone;
  }
  VersionQuad installed = {};
  if (!ParseVersionQuad(reinterpret_cast<const char*>(bytes), &installed)) {
    return InstalledVersionState::OlderOrNone;
  }
  return CompareWithShipped(installed);
}

InstalledVersionState ProbeInstalledVersion(TRegValue& version) {
  const TRegValueBytes bytes = version.Bytes();
  return JudgeVersionText(bytes.data, bytes.size);
}

GateVerdict JudgeInstall(bool automaticStart, InstalledVersionState state, bool unattended) {
  constexpr GateVerdict GoOn = {true, LauncherExitStatus};
  constexpr GateVerdict Stop = {false, LauncherExitStatus};
  if (automaticStart) {
    return state == InstalledVersionState::OlderOrNone ? GoOn : Stop;
  }
  if (state != InstalledVersionState::Newer) {
    return GoOn;
  }
  if (unattended) {
    return {false, static_cast<int>(ERROR_PRODUCT_VERSION)};
  }
  PreloadBoxLibraries();
  // Only a plain No stops: a box that failed to appear must not keep the
  // user from installing.
  const int answer = MessageBoxA(nullptr, OverwriteQuestionText, OverwriteQuestionCaption,
                                 OverwriteQuestionStyle);
  return answer != IDNO ? GoOn : Stop;
}
