#include "platform/command_line.h"

namespace {

// The structure of a command line is all ASCII, so one walk serves the 8-bit
// line the start-up splits and the UTF-16 line handed on to the installer:
// either unit compares equal to these only as these very characters.
constexpr char Blank = ' ';
constexpr char Tab = '\t';
constexpr char Quote = '"';
constexpr char Backslash = '\\';

template <typename Unit>
bool IsSeparator(Unit c) {
  return c == Blank || c == Tab;
}

template <typename Unit>
const Unit* SkipSeparators(const Unit* cursor) {
  while (IsSeparator(*cursor)) {
    ++cursor;
  }
  return cursor;
}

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

// Keeps what fits of an argument and notes whether it was cut; never
// refuses, so that the walk always finds the argument's end.
class WordSink {
 public:
  WordSink(WCHAR* word, std::size_t capacity) : word_(word), capacity_(capacity) {}

  // `capacity` is at least 1, for the NUL.
  bool Put(WCHAR c) {
    if (c == WCHAR{}) {
      word_[used_] = c;
    } else if (used_ + 1 < capacity_) {
      word_[used_++] = c;
    } else {
      whole_ = false;
    }
    return true;
  }

  [[nodiscard]] bool Whole() const { return whole_; }

 private:
  WCHAR* word_;
  std::size_t capacity_;
  std::size_t used_ = 0;
  bool whole_ = true;
};

// A batch file's "%~dp0"setup.exe reaches us as "D:\Sorvel 30\"setup.exe:
// cmd runs it as one program, and the C run-time's argv[0] reads it as one
// name, so the name goes on past a closing quote. A backslash is part of a
// path here, never an escape.
template <typename Unit>
const Unit* SkipProgramName(const Unit* cursor) {
  bool quoted = false;
  while (*cursor != Unit{} && (quoted || !IsSeparator(*cursor))) {
    if (*cursor == Quote) {
      quoted = !quoted;
    }
    ++cursor;
  }
  return cursor;
}

// Puts one argument starting at `cursor` into `sink`, its NUL included, and
// returns where it ended, or nullptr when the sink refused.
template <typename Unit, typename Sink>
const Unit* CopyArgument(const Unit* cursor, Sink& sink) {
  bool quoted = false;
  while (*cursor != Unit{} && (quoted || !IsSeparator(*cursor))) {
    bool stored = true;
    if (cursor[0] == Backslash && cursor[1] == Quote) {
      stored = sink.Put(static_cast<Unit>(Quote));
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
  return sink.Put(Unit{}) ? cursor : nullptr;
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
    cursor = SkipSeparators(cursor);
    if (*cursor == '\0') {
      break;
    }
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

const WCHAR* ArgumentsOf(const WCHAR* commandLine) {
  static constexpr WCHAR Empty[] = {WCHAR{}};
  return SkipSeparators(SkipProgramName(commandLine != nullptr ? commandLine : Empty));
}

const WCHAR* NextArgument(const WCHAR* arguments, WCHAR* word, std::size_t capacity, bool* whole) {
  WordSink sink(word, capacity);
  const WCHAR* end = CopyArgument(arguments, sink);
  *whole = sink.Whole();
  return SkipSeparators(end);
}
