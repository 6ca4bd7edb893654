// Arbitrary command lines and module paths through the splitter, with
// storage of exactly the size the start-up would give and, on a second pass,
// of a size the input picks, so that an overrun of either shows at once. The
// same line, each byte a UTF-16 unit, goes through what hands the rest on to
// the installer and looks in it for a quiet switch: every pointer they give
// back must lie within the line, and every walk must end. The start-up's
// split and the walk over the UTF-16 line must find the same arguments, so
// that the launcher never reads one line two ways.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/deployment.h"
#include "platform/command_line.h"
#include "tests/fake/fake_windows.h"

namespace {

void Check(bool condition) {
  if (!condition) {
    std::abort();
  }
}

void SplitInto(const char* path, const char* line, std::size_t textCapacity,
               std::size_t argvCapacity) {
  std::vector<char> text(textCapacity);
  std::vector<char*> argv(argvCapacity);
  const int argc = SplitCommandLine(path, line, text.data(), text.size(), argv.data(), argv.size());
  if (argc == ArgumentStorageTooSmall) {
    return;
  }
  Check(argc >= 1 && static_cast<std::size_t>(argc) < argvCapacity);
  Check(argv[static_cast<std::size_t>(argc)] == nullptr);
  Check(std::strcmp(argv[0], path) == 0);
  for (int index = 0; index < argc; ++index) {
    const char* entry = argv[static_cast<std::size_t>(index)];
    Check(entry >= text.data() && entry < text.data() + text.size());
    Check(std::memchr(entry, '\0', static_cast<std::size_t>(text.data() + text.size() - entry)) !=
          nullptr);
  }
}

void WalkWide(const std::string& line, std::size_t wordCapacity) {
  std::u16string wide(line.begin(), line.end());
  wide.resize(std::char_traits<char16_t>::length(wide.c_str()));
  const char16_t* begin = wide.c_str();
  const char16_t* end = begin + wide.size();
  const char16_t* arguments = ReadLauncherArguments(begin).forInstaller;
  Check(arguments >= begin && arguments <= end);
  RunsUnattended(arguments);
  std::vector<char16_t> word(wordCapacity);
  for (const char16_t* cursor = ArgumentsOf(begin); *cursor != u'\0';) {
    bool whole = false;
    const char16_t* next = NextArgument(cursor, word.data(), word.size(), &whole);
    Check(next > cursor && next <= end);
    Check(std::char_traits<char16_t>::length(word.data()) < word.size());
    cursor = next;
  }
}

// With room for every argument whole, each argument the walk over the
// UTF-16 line finds is the split's entry of the same place, unit for byte.
void WalkMatchesSplit(const std::string& line) {
  const std::size_t lineLength = std::strlen(line.c_str());
  std::vector<char> text(2 + 2 * lineLength);
  std::vector<char*> argv(lineLength + 2);
  const int argc = SplitCommandLine("", line.c_str(), text.data(), text.size(), argv.data(), argv.size());
  Check(argc >= 1);
  const std::u16string wide(line.c_str(), line.c_str() + lineLength);
  std::vector<char16_t> word(lineLength + 1);
  int index = 1;
  for (const char16_t* cursor = ArgumentsOf(wide.c_str()); *cursor != u'\0'; ++index) {
    bool whole = false;
    cursor = NextArgument(cursor, word.data(), word.size(), &whole);
    Check(whole && index < argc);
    const char* entry = argv[static_cast<std::size_t>(index)];
    Check(std::u16string(entry, entry + std::strlen(entry)) == word.data());
  }
  Check(index == argc);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first NUL, if any, ends the module path; the rest is the command line.
  const auto* split = static_cast<const std::uint8_t*>(std::memchr(data, 0, size));
  const std::size_t pathLength = split != nullptr ? static_cast<std::size_t>(split - data) : 0;
  const std::size_t lineStart = split != nullptr ? pathLength + 1 : 0;
  const std::string path(reinterpret_cast<const char*>(data), pathLength);
  const std::string line(reinterpret_cast<const char*>(data) + lineStart, size - lineStart);

  // As the start-up sizes it: always enough.
  const std::size_t lineLength = std::strlen(line.c_str());
  SplitInto(path.c_str(), line.c_str(), path.size() + 1 + 2 * lineLength, lineLength + 2);
  // Sizes the input picks: often too small, never overrun.
  if (size >= 2) {
    SplitInto(path.c_str(), line.c_str(), data[0], data[1] % 16);
  }
  WalkMatchesSplit(line);
  fake::Reset();
  WalkWide(line, 1 + (size != 0 ? data[0] % SwitchBufferUnits : 0));
  return 0;
}
