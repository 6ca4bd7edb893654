/*
 * Checks how the launcher judges the installed version against the one it ships, and how that
 * judgement, the -autorun switch and the user's answer decide whether the installer starts.
 * JudgeVersionText is fed NUL-terminated buffers directly; the registry tests store a value under
 * the fake's product key and run the whole launcher, reading the outcome from whether a message
 * box appeared and a process was started. Each launcher run also checks that the key was closed
 * and the value's buffer freed. A last table runs the launcher through RunStartup to check the
 * gate and the installer act on one reading of the line.
 */
#include "launcher/version_gate.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "launcher/watch/installer_watch.h"
#include "launcher/setup_launcher.h"
#include "platform/startup.h"
#include "tests/fake/fake_windows.h"
#include "tests/unit/case_name.h"

namespace {

using State = InstalledVersionState;

// These match the registry type codes REG_SZ and REG_BINARY; StoreVersion uses RegSz unless told
// otherwise.
constexpr DWORD RegSz = 1;
constexpr DWORD RegBinary = 3;
// Registered as an existing file in SetUp so the launcher has an installer to start; it heads the
// installer's command line in the last table.
constexpr char InstallerPath[] = "D:\\English\\setup.exe";

// The text's bytes with no terminating NUL.
std::vector<BYTE> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// A string value as the registry stores one: its text and the NUL.
std::vector<BYTE> StringValue(const std::string& text) {
  std::vector<BYTE> bytes = Bytes(text);
  bytes.push_back(0);
  return bytes;
}

struct TextCase {
  const char* name;
  std::string text;
  State expected;
};

void PrintTo(const TextCase& row, std::ostream* out) { *out << row.name; }

class JudgeVersionTextTable : public testing::TestWithParam<TextCase> {};

TEST_P(JudgeVersionTextTable, JudgesAgainstTheShippedVersion) {
  // The buffer's size counts the trailing NUL.
  const std::vector<BYTE> value = StringValue(GetParam().text);
  EXPECT_EQ(JudgeVersionText(value.data(), value.size()), GetParam().expected);
}

const TextCase TextCases[] = {
    {"Equal", "3.0.0.5", State::Same},
    {"LastFieldAbove", "3.0.0.6", State::Newer},
    {"ThirdFieldAbove", "3.0.1.0", State::Newer},
    {"SecondFieldAbove", "3.1.0.0", State::Newer},
    {"FirstFieldAbove", "4.0.0.0", State::Newer},
    {"TwoDigitFirstField", "10.0.0.0", State::Newer},
    {"LastFieldBelow", "3.0.0.4", State::OlderOrNone},
    {"FirstFieldBelow", "2.9.9.9", State::OlderOrNone},
    {"NegativeLastField", "3.0.0.-1", State::OlderOrNone},
    {"NegativeSecondFieldDecidesFirst", "3.-1.9.9", State::OlderOrNone},
    {"LeadingBlank", " 3.0.0.5", State::Same},
    {"WhiteSpaceBeforeEveryField", "\t3.\n0.\r0. 5", State::Same},
    {"VerticalTabAndFormFeed", "\v3.\f0.0.5", State::Same},
    {"PlusSign", "+3.0.0.5", State::Same},
    {"LeadingZeros", "03.00.00.05", State::Same},
    {"EmptyFieldReadsAsZero", "3..0.5", State::Same},
    {"BlankOnlyFieldStopsAtItsStart", "3. .0.5", State::OlderOrNone},
    {"SignWithoutDigits", "3.+.0.5", State::OlderOrNone},
    {"TwoSigns", "3.0.0.+-5", State::OlderOrNone},
    {"WhiteSpaceAfterSign", "3.0.0.- 5", State::OlderOrNone},
    {"ThreeFields", "3.0.0", State::OlderOrNone},
    {"FiveFields", "3.0.0.5.1", State::OlderOrNone},
    {"TrailingBlank", "3.0.0.5 ", State::OlderOrNone},
    {"TrailingLetter", "3.0.0.5a", State::OlderOrNone},
    {"LeadingLetter", "v3.0.0.5", State::OlderOrNone},
    {"CommaSeparated", "3,0,0,5", State::OlderOrNone},
    {"EmptyText", "", State::OlderOrNone},
    {"ElevenNinesSaturateHigh", "99999999999.0.0.0", State::Newer},
    {"HugeNegativeSaturatesLow", "3.0.0.-99999999999999999999", State::OlderOrNone},
    {"LargestField", "3.0.0.2147483647", State::Newer},
    {"PastLargestField", "3.0.0.2147483648", State::Newer},
    {"SmallestField", "-2147483648.0.0.0", State::OlderOrNone},
    {"ManyLeadingZerosDoNotSaturate", "3.0.0.00000000000000000000005", State::Same},
    {"HighByteIsNoWhiteSpace", "\xA0" "3.0.0.5", State::OlderOrNone},
};

INSTANTIATE_TEST_SUITE_P(Cases, JudgeVersionTextTable, testing::ValuesIn(TextCases), CaseName());

// The text ends at the first NUL within the buffer, and never later.
TEST(JudgeVersionText, ReadsOnlyUpToTheFirstNulWithinTheBuffer) {
  // The '9' after the first NUL is never read, so the text is 3.0.0.5.
  const std::vector<BYTE> withTail = {'3', '.', '0', '.', '0', '.', '5', 0, '9', 0};
  EXPECT_EQ(JudgeVersionText(withTail.data(), withTail.size()), State::Same);
  const std::vector<BYTE> noNul = Bytes("3.0.0.6");
  EXPECT_EQ(JudgeVersionText(noNul.data(), noNul.size()), State::OlderOrNone);
  EXPECT_EQ(JudgeVersionText(noNul.data(), 0), State::OlderOrNone);
  EXPECT_EQ(JudgeVersionText(nullptr, 0), State::OlderOrNone);
}

// Each registry case is run through the whole launcher: the state shows in
// whether the overwrite question was asked.
class InstalledVersionFromRegistry : public testing::Test {
 protected:
  void SetUp() override {
    fake::Reset();
    // SetupWindowFound is launcher state shared across runs; clearing it keeps an earlier run's
    // value out of this one.
    SetupWindowFound = false;
    fake::Current().files.insert(InstallerPath);
    fake::Current().installerRunsForMs = 0;
  }

  static void StoreVersion(std::vector<BYTE> data, DWORD type = RegSz) {
    // Replaces any value stored earlier under the product key.
    fake::Current().keys[ProductKeyPath][VersionValueName] = {type, std::move(data)};
  }

  // Runs the launcher started by hand; true when it asked the question.
  static bool AskedOnRun() {
    EXPECT_EQ(RunSetupLauncher(), LauncherExitStatus);
    EXPECT_EQ(fake::Current().openKeys, 0) << "the product key was left open";
    EXPECT_EQ(fake::Current().liveAllocations, 0) << "the value's buffer was not freed";
    // The question is asked only through a message box, so any recorded box means it was asked.
    return !fake::Current().messageBoxes.empty();
  }
};

TEST_F(InstalledVersionFromRegistry, NewerStringValueIsSeen) {
  StoreVersion(StringValue("3.1.0.0"));
  EXPECT_TRUE(AskedOnRun());
}

TEST_F(InstalledVersionFromRegistry, ValueTypeIsNotConsulted) {
  // A binary-typed value holding the same text is judged like a string.
  StoreVersion(StringValue("3.1.0.0"), RegBinary);
  EXPECT_TRUE(AskedOnRun());
}

TEST_F(InstalledVersionFromRegistry, KeyIsOpenedForReadingOnly) {
  StoreVersion(StringValue("3.1.0.0"));
  fake::Current().keysDenyingAccess.insert(ProductKeyPath);
  EXPECT_TRUE(AskedOnRun());
  // The value is still read, and the only access ever asked for is KEY_QUERY_VALUE.
  EXPECT_EQ(fake::Current().accessRequested, std::vector<REGSAM>{KEY_QUERY_VALUE});
}

TEST_F(InstalledVersionFromRegistry, UnreadableValuesCountAsNone) {
  struct Unreadable {
    const char* name;
    void (*arrange)();
  };
  const Unreadable cases[] = {
      {"no key", [] {}},
      {"key without the value", [] { fake::Current().keys[ProductKeyPath]; }},
      {"value without its NUL", [] { StoreVersion(Bytes("3.1.0.0")); }},
      {"value of no bytes", [] { StoreVersion({}); }},
      {"fetch fails",
       [] {
         StoreVersion(StringValue("3.1.0.0"));
         fake::Current().valueFetchFails = true;
       }},
      {"value grew after its size was asked",
       [] {
         StoreVersion(StringValue("3.1.0.0"));
         fake::Current().valueGrowsBy = 4;
       }},
      // Only the bytes fetched may be read, and they no longer are the
      // value whose size was asked: a newer version that replaced a longer
      // text must not be judged from a buffer it only partly filled.
      {"value shrank after its size was asked",
       [] {
         StoreVersion(StringValue("3.0.0.4 (build 112)"));
         fake::Current().valueChangesBeforeFetch = true;
         fake::Current().valueAtFetch = StringValue("3.1.0.0");
       }},
      {"value too large for memory",
       [] {
         // The value's 4,104 bytes exceed the heap's 1,024-byte limit, so no buffer can hold it.
         StoreVersion(StringValue("3.1.0.0" + std::string(4096, ' ')));
         fake::Current().heapLimitBytes = 1024;
       }},
  };
  for (const Unreadable& unreadable : cases) {
    SetUp();
    unreadable.arrange();
    EXPECT_FALSE(AskedOnRun()) << unreadable.name;
    // An unreadable value counts as no install: no question, and the installer started once.
    EXPECT_EQ(fake::Current().started.size(), 1U) << unreadable.name;
  }
}

// answer is what the fake message box returns; asks and starts say whether a box appears and
// whether the installer is started.
struct GateCase {
  const char* name;
  const char* commandLine;
  const char* installedVersion;  // null: no key at all
  int answer;
  bool asks;
  bool starts;
};

void PrintTo(const GateCase& row, std::ostream* out) { *out << row.name; }

class GateTable : public InstalledVersionFromRegistry, public testing::WithParamInterface<GateCase> {};

TEST_P(GateTable, DecidesWhetherToAskAndToStart) {
  const GateCase& row = GetParam();
  if (row.installedVersion != nullptr) {
    StoreVersion(StringValue(row.installedVersion));
  }
  fake::Current().messageBoxAnswer = row.answer;
  fake::Current().commandLine = row.commandLine;

  EXPECT_EQ(RunSetupLauncher(), LauncherExitStatus);

  const auto& boxes = fake::Current().messageBoxes;
  // ASSERT keeps boxes[0] from being read when no box was shown.
  ASSERT_EQ(boxes.size(), row.asks ? 1U : 0U);
  if (row.asks) {
    EXPECT_EQ(boxes[0].owner, nullptr);
    EXPECT_EQ(boxes[0].text,
              "There is a newer version of Sorvel already installed on your machine.\n"
              "  Do you want to overwrite it?");
    EXPECT_EQ(boxes[0].caption, "Sorvel");
    EXPECT_EQ(boxes[0].type, 0x24U);
  }
  EXPECT_EQ(fake::Current().started.size(), row.starts ? 1U : 0U);
  EXPECT_EQ(fake::Current().openKeys, 0);
  EXPECT_EQ(fake::Current().liveAllocations, 0);
}

constexpr char Newer[] = "3.0.1.0";
constexpr char Same[] = "3.0.0.5";
constexpr char Older[] = "3.0.0.2";

// With -autorun, a Newer or Same install stops without a word; by hand only a Newer one asks, and
// only No stops. The switch counts only as the first argument, matched whole and case-sensitively
// once quotes are removed: escaped quotes stay in the argument and spoil the match, while a quote
// closing inside the program's name joins it to setup.exe, leaving -autorun first.
const GateCase GateCases[] = {
    {"AutorunNewerStopsSilently", "setup.exe -autorun", Newer, IDYES, false, false},
    {"AutorunSameStopsSilently", "setup.exe -autorun", Same, IDYES, false, false},
    {"AutorunOlderGoesOn", "setup.exe -autorun", Older, IDYES, false, true},
    {"AutorunWithoutKeyGoesOn", "setup.exe -autorun", nullptr, IDYES, false, true},
    {"ByHandNewerYesGoesOn", "setup.exe", Newer, IDYES, true, true},
    {"ByHandNewerNoStops", "setup.exe", Newer, IDNO, true, false},
    // A box that failed to appear answers 0; only No stops.
    {"ByHandNewerFailedBoxGoesOn", "setup.exe", Newer, 0, true, true},
    {"ByHandSameGoesOn", "setup.exe", Same, IDYES, false, true},
    {"ByHandOlderGoesOn", "setup.exe", Older, IDYES, false, true},
    {"ByHandWithoutKeyGoesOn", "setup.exe", nullptr, IDYES, false, true},
    {"UpperCaseSwitchIsIgnored", "setup.exe -AUTORUN", Newer, IDNO, true, false},
    {"SlashSwitchIsIgnored", "setup.exe /autorun", Newer, IDYES, true, true},
    {"DoubleHyphenSwitchIsIgnored", "setup.exe --autorun", Same, IDYES, false, true},
    {"SwitchInSecondPlaceIsIgnored", "setup.exe x -autorun", Newer, IDYES, true, true},
    {"SwitchWithSuffixIsIgnored", "setup.exe -autorun2", Same, IDYES, false, true},
    {"EscapedQuotesKeepTheSwitchFromMatching", "setup.exe \\\"-autorun\\\"", Same, IDYES, false,
     true},
    {"QuotedSwitchCounts", "setup.exe \"-autorun\"", Same, IDYES, false, false},
    {"PartlyQuotedSwitchCounts", "setup.exe -\"auto\"run", Newer, IDYES, false, false},
    {"QuotedProgramNameThenSwitch", "\"D:\\My Disc\\setup.exe\" -autorun", Same, IDYES, false,
     false},
    // A batch file's "%~dp0"setup.exe -autorun.
    {"ProgramNameQuotedInPartThenSwitch", R"("D:\Sorvel 30\"setup.exe -autorun)", Same, IDYES,
     false, false},
};

INSTANTIATE_TEST_SUITE_P(Cases, GateTable, testing::ValuesIn(GateCases), CaseName());

// The system hands the launcher its line twice: as typed, in UTF-16, and in
// the code page, where best fit may turn a character the page lacks into a
// look-alike. What the gate acts on and what the installer gets must be one
// reading of one line.
struct SwitchReadingCase {
  // typed is the UTF-16 line, codePageLine the one the start-up splits into argv,
  // installerCommandLine what the started installer must receive.
  const char* name;
  const char* typed;
  const char* codePageLine;
  const char* installerCommandLine;  // null: nothing started
};

void PrintTo(const SwitchReadingCase& row, std::ostream* out) { *out << row.name; }

class SwitchReadingTable : public InstalledVersionFromRegistry,
                           public testing::WithParamInterface<SwitchReadingCase> {};

// As the program's main: the start-up splits the code page's line for it.
int RunAsStarted(int /*argc*/, char** /*argv*/) { return RunSetupLauncher(); }

TEST_P(SwitchReadingTable, TheGateAndTheInstallerReadTheSameFirstArgument) {
  const SwitchReadingCase& row = GetParam();
  StoreVersion(StringValue("3.0.0.5"));
  fake::Current().commandLine = row.typed;
  fake::Current().codePageCommandLine = row.codePageLine;

  // The full-width hyphen is not taken for the switch though the code page's line holds '-' there:
  // the installer gets the typed text after its own path.
  EXPECT_EQ(RunStartup(RunAsStarted), LauncherExitStatus);
  const auto& started = fake::Current().started;
  ASSERT_EQ(started.size(), row.installerCommandLine != nullptr ? 1U : 0U);
  if (row.installerCommandLine != nullptr) {
    EXPECT_EQ(started[0].commandLine, row.installerCommandLine);
  }
  // The installed version equals the shipped one, so no run here asks: by hand it goes on, with
  // the switch it stops silently.
  EXPECT_TRUE(fake::Current().messageBoxes.empty());
}

const SwitchReadingCase SwitchReadingCases[] = {
    // U+FF0D, which best fit maps to '-' in the code page's line.
    {"FullWidthHyphenIsNoSwitchAndIsHandedOn", "setup.exe \uFF0Dautorun /S",
     "setup.exe -autorun /S", "D:\\English\\setup.exe \uFF0Dautorun /S"},
    {"SwitchInBothLinesStops", "setup.exe -autorun /S", "setup.exe -autorun /S", nullptr},
};

INSTANTIATE_TEST_SUITE_P(Cases, SwitchReadingTable, testing::ValuesIn(SwitchReadingCases),
                         CaseName());

}  // namespace
