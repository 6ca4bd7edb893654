#include "launcher/start_failure.h"

#include "launcher/watch/folder_names.h"
#include "launcher/installer_choice.h"
#include "platform/bounded_text.h"
#include "platform/library_search.h"

namespace {

constexpr WCHAR ParagraphBreak[] = WIDE_TEXT("\n\n");
constexpr WCHAR EnglishErrorOpen[] = WIDE_TEXT(" (error ");
constexpr WCHAR EnglishErrorClose[] = WIDE_TEXT(")");
constexpr WCHAR JapaneseErrorOpen[] = WIDE_TEXT("（エラー ");
constexpr WCHAR JapaneseErrorClose[] = WIDE_TEXT("）");
constexpr WCHAR EnglishErrorAlone[] = WIDE_TEXT("Error ");
constexpr WCHAR JapaneseErrorAlone[] = WIDE_TEXT("エラー ");
constexpr WCHAR InsertMark = WIDE_TEXT('%');
constexpr WCHAR FirstInsert = WIDE_TEXT('1');
constexpr DWORD SystemLanguage = 0;
constexpr DWORD Decimal = 10;
// The most decimal digits a DWORD takes.
constexpr std::size_t ErrorDigits = 10;

// A bounded builder over a fixed buffer: text that does not fit is cut, and
// the buffer always ends in a NUL.
struct TextBuffer {
  WCHAR* units;
  std::size_t capacity;
  std::size_t used;
};

void AppendUnit(TextBuffer* buffer, WCHAR unit) {
  if (buffer->used + 1 < buffer->capacity) {
    buffer->units[buffer->used++] = unit;
  }
  buffer->units[buffer->used] = WCHAR{};
}

void Append(TextBuffer* buffer, const WCHAR* text, std::size_t limit) {
  const std::size_t length = BoundedTextLength(text, limit);
  for (std::size_t index = 0; index < length; ++index) {
    AppendUnit(buffer, text[index]);
  }
}

// Our own words: literals, whose length is known without a search.
template <std::size_t Units>
void Append(TextBuffer* buffer, const WCHAR (&text)[Units]) {
  for (std::size_t index = 0; index + 1 < Units; ++index) {
    AppendUnit(buffer, text[index]);
  }
}

// The Japanese words where the thread speaks it, else the English.
template <std::size_t JapaneseUnits, std::size_t EnglishUnits>
void AppendInLanguage(TextBuffer* buffer, bool japanese, const WCHAR (&japaneseText)[JapaneseUnits],
                      const WCHAR (&englishText)[EnglishUnits]) {
  if (japanese) {
    Append(buffer, japaneseText);
  } else {
    Append(buffer, englishText);
  }
}

void AppendNumber(TextBuffer* buffer, DWORD number) {
  WCHAR digits[ErrorDigits];
  std::size_t count = 0;
  do {
    digits[count++] = static_cast<WCHAR>(WIDE_TEXT('0') + number % Decimal);
    number /= Decimal;
  } while (number != 0 && count < ErrorDigits);
  while (count > 0) {
    AppendUnit(buffer, digits[--count]);
  }
}

bool IsTrailingSpace(WCHAR unit) {
  return unit == WIDE_TEXT(' ') || unit == WIDE_TEXT('\r') || unit == WIDE_TEXT('\n');
}

// The system's own words for `error`, without the line break it ends them
// with; 0 units when it has none.
std::size_t SystemReason(DWORD error, WCHAR* reason) {
  // Inserts are left as written, never filled from arguments we don't pass.
  DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                nullptr, error, SystemLanguage, reason, SystemReasonUnits,
                                nullptr);
  if (length >= SystemReasonUnits) {
    length = 0;
  }
  while (length > 0 && IsTrailingSpace(reason[length - 1])) {
    --length;
  }
  reason[length] = WCHAR{};
  return length;
}

// The reason with its first insert, which the system's texts use for the
// program ("%1 is not a valid Win32 application."), filled with the path.
void AppendReason(TextBuffer* buffer, const WCHAR* reason, std::size_t length,
                  const WCHAR* path) {
  for (std::size_t index = 0; index < length; ++index) {
    if (reason[index] == InsertMark && index + 1 < length && reason[index + 1] == FirstInsert) {
      Append(buffer, path, PathBufferUnits);
      ++index;
    } else {
      AppendUnit(buffer, reason[index]);
    }
  }
}

}  // namespace

bool LiesInTemporaryFolder(const WCHAR* path) {
  // File Explorer may run the launcher through an 8.3 %TEMP% (common for
  // long profile names): then the launcher's own path is short too, and only
  // both in one form compare.
  WCHAR folder[PathBufferUnits];
  WCHAR longPath[PathBufferUnits];
  return ComparableTemporaryFolder(folder, PathBufferUnits) &&
         ComparableFormOf(path, longPath, PathBufferUnits) && LiesInFolder(longPath, folder);
}

StartFailureText ComposeStartFailureText(const WCHAR* path, DWORD error, bool fromArchive) {
  StartFailureText composed = {};
  TextBuffer buffer = {composed.text, StartFailureTextUnits, 0};
  const bool japanese = ThreadSpeaksJapanese();
  AppendInLanguage(&buffer, japanese, JapaneseStartFailureText, EnglishStartFailureText);
  if (path[0] != WCHAR{}) {
    Append(&buffer, ParagraphBreak);
    Append(&buffer, path, PathBufferUnits);
  }
  Append(&buffer, ParagraphBreak);

  WCHAR reason[SystemReasonUnits] = {};
  const std::size_t reasonLength = SystemReason(error, reason);
  if (reasonLength == 0) {
    AppendInLanguage(&buffer, japanese, JapaneseErrorAlone, EnglishErrorAlone);
    AppendNumber(&buffer, error);
  } else {
    AppendReason(&buffer, reason, reasonLength, path);
    AppendInLanguage(&buffer, japanese, JapaneseErrorOpen, EnglishErrorOpen);
    AppendNumber(&buffer, error);
    AppendInLanguage(&buffer, japanese, JapaneseErrorClose, EnglishErrorClose);
  }
  if (fromArchive) {
    Append(&buffer, ParagraphBreak);
    AppendInLanguage(&buffer, japanese, JapaneseExtractFirstText, EnglishExtractFirstText);
  }
  return composed;
}

int TellFailedStart(const WCHAR* path, DWORD error, bool unattended) {
  if (unattended || error == ERROR_CANCELLED) {
    return static_cast<int>(error);
  }
  const bool missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
  const StartFailureText composed =
      ComposeStartFailureText(path, error, missing && LiesInTemporaryFolder(path));
  PreloadBoxLibraries();
  MessageBoxW(nullptr, composed.text, StartFailureCaption, StartFailureBoxType);
  return static_cast<int>(error);
}
