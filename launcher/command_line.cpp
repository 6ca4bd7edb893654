/*
 * Splits a Windows-style command line into an argv vector whose strings live in the caller's text
 * storage. Entry 0 is `programPath` as given; the rest are the arguments after the program name in
 * `commandLine`. TextSink refuses any unit past the capacity, so each copy step can report
 * ArgumentStorageTooSmall instead of overrunning.
 */
#include "launcher/command_line.h"

namespace {

constexpr char Blank = ' ';
constexpr char Tab = '\t';
constexpr char Quote = '"';
constexpr char Backslash = '\\';

bool IsSeparator(char c) { return c == Blank || c == Tab; }

// Appends to the caller's text storage, refusing instead of overrunning it.
class TextSink {
 public:
  TextSink(char* text, std::size_t capacity) : text_(text), capacity_(capacity) {}

  [[nodiscard]] char* Position() const { return text_ + used_; }

  bool Put(char c) {
    if (used_ >= capacity_) {
      return false;
    }
    text_[used_++] = c;
    return true;
  }

 private:
  char* text_;
  std::size_t capacity_;
  std::size_t used_ = 0;
};

// A quoted name runs to the next quote, with backslashes taken literally; an unclosed quote stops
// at the NUL.
const char* SkipProgramName(const char* cursor) {
  if (*cursor == Quote) {
    ++cursor;
    while (*cursor != '\0' && *cursor != Quote) {
      ++cursor;
    }
    return *cursor == Quote ? cursor + 1 : cursor;
  }
  while (*cursor != '\0' && !IsSeparator(*cursor)) {
    ++cursor;
  }
  return cursor;
}

// Copies one argument starting at `cursor` and returns where it ended, or
// nullptr when the storage ran out.
const char* CopyArgument(const char* cursor, TextSink& sink) {
  bool quoted = false;
  while (*cursor != '\0' && (quoted || !IsSeparator(*cursor))) {
    bool stored = true;
    // Only a backslash before a quote is special and yields a literal quote; other backslashes are
    // copied as typed. Quotes only toggle whether blanks split, so "a b"c gives `a bc`.
    if (cursor[0] == Backslash && cursor[1] == Quote) {
      stored = sink.Put(Quote);
      cursor += 2;
    } else if (*cursor == Quote) {
      quoted = !quoted;
      ++cursor;
    } else {
      stored = sink.Put(*cursor);
      ++cursor;
    }
    if (!stored) {
      return nullptr;
    }
  }
  // The terminating NUL must fit as well, or the argument is refused.
  return sink.Put('\0') ? cursor : nullptr;
}

}  // namespace

int SplitCommandLine(const char* programPath, const char* commandLine, char* text,
                     std::size_t textCapacity, char** argv, std::size_t argvCapacity) {
  // Room for entry 0 and the null entry that ends the vector.
  if (argvCapacity < 2) {
    return ArgumentStorageTooSmall;
  }
  TextSink sink(text, textCapacity);
  std::size_t count = 0;
  argv[count++] = sink.Position();
  // A null programPath leaves entry 0 empty.
  for (const char* p = programPath != nullptr ? programPath : ""; *p != '\0'; ++p) {
    if (!sink.Put(*p)) {
      return ArgumentStorageTooSmall;
    }
  }
  if (!sink.Put('\0')) {
    return ArgumentStorageTooSmall;
  }

  const char* cursor = SkipProgramName(commandLine != nullptr ? commandLine : "");
  for (;;) {
    while (IsSeparator(*cursor)) {
      ++cursor;
    }
    if (*cursor == '\0') {
      break;
    }
    // Keeps one slot for the closing null entry: with argvCapacity 3, only the program and one
    // argument fit.
    if (count + 1 >= argvCapacity) {
      return ArgumentStorageTooSmall;
    }
    argv[count++] = sink.Position();
    cursor = CopyArgument(cursor, sink);
    if (cursor == nullptr) {
      return ArgumentStorageTooSmall;
    }
  }
  argv[count] = nullptr;
  return static_cast<int>(count);
}
