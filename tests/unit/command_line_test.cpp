/*
 * Tests SplitCommandLine, which splits an 8-bit command line into argument strings written into
 * storage the caller hands over, with entry 0 always the given module path and the line's own
 * program name skipped. A table of lines covers how the name ends, quotes, backslashes and blanks
 * are read, each row checked through Split. Two further tests check that entry 0 ignores the line
 * and that storage one byte or slot short is refused without writing past it.
 */
#include "platform/command_line.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>
#include "tests/unit/case_name.h"

namespace {

// Split expects entry 0 to be exactly this path, whatever name the line starts with.
constexpr char ModulePath[] = "Z:\\disc\\setup.exe";

// Runs the split with ample storage (1024 bytes, 64 slots), checks entry 0 is the module path and
// that the list ends in a null at argv[argc], then returns only the entries after entry 0.
std::vector<std::string> Split(const char* commandLine) {
  std::array<char, 1024> text{};
  std::array<char*, 64> argv{};
  const int argc =
      SplitCommandLine(ModulePath, commandLine, text.data(), text.size(), argv.data(), argv.size());
  EXPECT_GE(argc, 1);
  std::vector<std::string> arguments;
  for (int index = 1; index < argc; ++index) {
    arguments.emplace_back(argv[static_cast<std::size_t>(index)]);
  }
  EXPECT_STREQ(argv[0], ModulePath);
  EXPECT_EQ(argv[static_cast<std::size_t>(argc)], nullptr);
  return arguments;
}

struct SplitCase {
  const char* name;
  const char* commandLine;
  std::vector<std::string> arguments;
};

// Lets gtest print a failing row by its name rather than by its fields.
void PrintTo(const SplitCase& row, std::ostream* out) { *out << row.name; }

class SplitCommandLineTable : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitCommandLineTable, GivesTheArgumentsAfterTheProgramName) {
  EXPECT_EQ(Split(GetParam().commandLine), GetParam().arguments);
}

// Each row's name becomes its test's name through CaseName, so names must stay unique and made of
// letters and digits only.
const SplitCase SplitCases[] = {
    {"NameOnly", "setup.exe", {}},
    {"EmptyLine", "", {}},
    {"OneSwitch", "setup.exe -autorun", {"-autorun"}},
    {"QuotedNameWithBlank", "\"C:\\Program Files\\setup.exe\" -autorun", {"-autorun"}},
    // The name goes on after a closing quote up to a blank or tab outside
    // quotes, as cmd and the C run-time read it: a batch file's
    // "%~dp0"setup.exe is one name.
    {"NameQuotedInPartThenArgument", "\"D:\\Sorvel 30\\\"setup.exe /S", {"/S"}},
    {"NameQuotedInPartThenSwitch", "\"D:\\Sorvel 30\\\"setup.exe -autorun", {"-autorun"}},
    {"NameQuotedInPartAlone", "\"D:\\Sorvel 30\\\"setup.exe", {}},
    {"NameWithQuotedStretchesInside", "D:\\\"Sorvel 30\"\\\"my disc\"\\setup.exe\t/S", {"/S"}},
    {"QuotedNameGoesOnAfterItsClosingQuote", "\"C:\\a b\\setup.exe\"-autorun", {}},
    {"EmptyQuotedName", "\"\" /S", {"/S"}},
    {"UnclosedQuotedNameTakesTheRest", "\"C:\\a b\\setup.exe -autorun", {}},
    {"UnquotedNameEndsAtBlank", "C:\\disc\\setup.exe x", {"x"}},
    {"QuoteInsideAnUnquotedNameOpensAStretch", "C:\\set\"up.exe x", {}},
    {"QuotedStretchInsideAnUnquotedName", "C:\\set\"up\".exe x", {"x"}},
    {"UnquotedNameEndsAtTab", "setup.exe\t-autorun", {"-autorun"}},
    {"LeadingBlankLeavesAnEmptyName", " -autorun", {"-autorun"}},
    {"RunsOfBlanksAndTabsSeparate", "setup.exe  a \t b\t\t", {"a", "b"}},
    {"QuotedBlankJoins", "setup.exe \"a b\" c", {"a b", "c"}},
    {"QuotesInsideAnArgumentAreDropped", "setup.exe \"-auto\"run -\"auto\"run",
     {"-autorun", "-autorun"}},
    {"EmptyQuotedStretchIsAnEmptyEntry", "setup.exe \"\"", {""}},
    {"TwoEmptyEntries", "setup.exe \"\" \"\"", {"", ""}},
    {"EmptyStretchBesideTextAddsNothing", "setup.exe a\"\"", {"a"}},
    {"BackslashQuoteIsALiteralQuote", "setup.exe \\\"-autorun\\\"", {"\"-autorun\""}},
    {"BackslashQuoteInsideQuotes", "setup.exe \"a\\\"b c\"", {"a\"b c"}},
    {"OtherBackslashesStay", "setup.exe C:\\dir\\ a\\\\b", {"C:\\dir\\", "a\\\\b"}},
    {"OnlyTheLastBackslashEscapes", "setup.exe a\\\\\"b", {"a\\\"b"}},
    {"UnclosedQuoteRunsToTheEnd", "setup.exe \"a b", {"a b"}},
    {"NoWildcardExpansion", "setup.exe *.txt ?", {"*.txt", "?"}},
    {"LineFeedIsNoSeparator", "setup.exe a\nb", {"a\nb"}},
    {"HighBytesPassThrough", "setup.exe \x83\x5C\x83\x8B", {"\x83\x5C\x83\x8B"}},
};

INSTANTIATE_TEST_SUITE_P(Cases, SplitCommandLineTable, testing::ValuesIn(SplitCases), CaseName());

// The line's quoted name, blank and all, is skipped as one name; only "x" follows the real path,
// so the count is 2.
TEST(SplitCommandLine, EntryZeroIsTheModulePathWhateverTheLineSays) {
  std::array<char, 64> text{};
  std::array<char*, 4> argv{};
  ASSERT_EQ(SplitCommandLine("C:\\real\\setup.exe", "\"D:\\fake name.exe\" x", text.data(),
                             text.size(), argv.data(), argv.size()),
            2);
  EXPECT_STREQ(argv[0], "C:\\real\\setup.exe");
  EXPECT_STREQ(argv[1], "x");
}

// Storage exactly as large as needed succeeds; one byte or slot less is
// refused, and nothing is written past what the caller handed over.
TEST(SplitCommandLine, RefusesStorageTooSmallWithoutWritingPastIt) {
  constexpr char Line[] = "setup.exe \"a b\" c";
  constexpr char Path[] = "P";
  // sizeof on a literal counts its terminating zero: 2 + 4 + 2 gives 8 bytes for "P", "a b" and
  // "c".
  constexpr std::size_t NeededText = sizeof "P" + sizeof "a b" + sizeof "c";
  // Three entries plus the closing null slot.
  constexpr std::size_t NeededSlots = 4;
  constexpr char Guard = '#';

  // Tries every capacity pair from 0..8 bytes and 0..4 slots, 45 runs in all; only the full pair
  // may succeed, with argc 3.
  for (std::size_t textCapacity = 0; textCapacity <= NeededText; ++textCapacity) {
    for (std::size_t slots = 0; slots <= NeededSlots; ++slots) {
      // Both arrays run past the capacity passed in, filled with marks (guard bytes, a sentinel's
      // address) that any write, even a zero or a null, would overwrite.
      std::array<char, NeededText + 8> text{};
      text.fill(Guard);
      std::array<char*, NeededSlots + 2> argv{};
      char sentinel = 0;
      argv.fill(&sentinel);
      const int argc = SplitCommandLine(Path, Line, text.data(), textCapacity, argv.data(), slots);
      const bool fits = textCapacity == NeededText && slots == NeededSlots;
      EXPECT_EQ(argc, fits ? 3 : ArgumentStorageTooSmall) << textCapacity << " " << slots;
      for (std::size_t index = textCapacity; index < text.size(); ++index) {
        EXPECT_EQ(text[index], Guard) << "text written past its capacity " << textCapacity;
      }
      for (std::size_t index = slots; index < argv.size(); ++index) {
        EXPECT_EQ(argv[index], &sentinel) << "argv written past its capacity " << slots;
      }
    }
  }
}

}  // namespace
