#include "launcher/deployment.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "tests/fake/fake_windows.h"
#include "tests/unit/case_name.h"

namespace {

struct ArgumentsCase {
  const char* name;
  std::string commandLine;
  std::string arguments;
  bool automaticStart;
};

void PrintTo(const ArgumentsCase& row, std::ostream* out) { *out << row.name; }

class InstallerArgumentsTable : public testing::TestWithParam<ArgumentsCase> {};

// The rest of the line as typed: a deployment note tells of quotes lost by
// rebuilding a command line from parsed arguments. Whether the first was the
// launcher's own switch comes from the same reading.
TEST_P(InstallerArgumentsTable, AreTheRestOfTheLineAsTyped) {
  const std::u16string line = fake::Utf16(GetParam().commandLine);
  const LauncherArguments read = ReadLauncherArguments(line.c_str());
  EXPECT_EQ(fake::Utf8(read.forInstaller), GetParam().arguments);
  EXPECT_EQ(read.automaticStart, GetParam().automaticStart);
}

const ArgumentsCase ArgumentsCases[] = {
    {"NameOnly", "setup.exe", "", false},
    {"EmptyLine", "", "", false},
    {"OneSwitch", "setup.exe /S", "/S", false},
    {"QuotedNameWithBlank", R"("D:\My Disc\setup.exe" /S /D=C:\Program Files\Sorvel)",
     R"(/S /D=C:\Program Files\Sorvel)", false},
    // A batch file's "%~dp0"setup.exe: one name, as cmd runs it.
    {"NameQuotedInPartIsNotHandedOn", R"("D:\Sorvel 30\"setup.exe /S)", "/S", false},
    {"NameQuotedInPartAlone", R"("D:\Sorvel 30\"setup.exe)", "", false},
    {"NameQuotedInPartThenAutorun", R"("D:\Sorvel 30\"setup.exe -autorun /S)", "/S", true},
    {"QuotedNameGoesOnAfterItsClosingQuote", R"("C:\a b\setup.exe"/S)", "", false},
    {"UnquotedNameEndsAtTab", "setup.exe\t\t/quiet", "/quiet", false},
    {"QuotesDoubledBlanksAndBackslashesAsTyped", R"(setup.exe INSTALLDIR="C:\a  b\\" /qn  x\"y)",
     R"(INSTALLDIR="C:\a  b\\" /qn  x\"y)", false},
    {"TrailingBlanksAsTyped", "setup.exe /S  ", "/S  ", false},
    {"NonAsciiAsTyped", "setup.exe /LOG=\"C:\\Дмитрий\\📦 log.txt\"",
     "/LOG=\"C:\\Дмитрий\\📦 log.txt\"", false},
    // The launcher's own switch, as the version gate sees it, stays behind.
    {"AutorunAlone", "setup.exe -autorun", "", true},
    {"AutorunThenQuiet", "setup.exe -autorun /quiet", "/quiet", true},
    {"AutorunThenTabsAndBlanks", "setup.exe -autorun\t  /S", "/S", true},
    {"QuotedAutorun", "setup.exe \"-autorun\" /S", "/S", true},
    {"PartlyQuotedAutorun", "setup.exe -\"auto\"run /S", "/S", true},
    {"AutorunInUpperCaseIsNotTheSwitch", "setup.exe -AUTORUN /S", "-AUTORUN /S", false},
    {"AutorunInSecondPlaceStays", "setup.exe /S -autorun", "/S -autorun", false},
    {"AutorunWithSuffixStays", "setup.exe -autorunx", "-autorunx", false},
    // U+FF0D, which best fit would turn into '-' in the 8-bit line.
    {"FullWidthHyphenIsNoSwitch", "setup.exe \uFF0Dautorun /S", "\uFF0Dautorun /S", false},
    {"EscapedQuotesKeepTheSwitchFromMatching", R"(setup.exe \"-autorun\" /S)",
     R"(\"-autorun\" /S)", false},
};

INSTANTIATE_TEST_SUITE_P(Cases, InstallerArgumentsTable, testing::ValuesIn(ArgumentsCases),
                         CaseName());

struct UnattendedCase {
  const char* name;
  std::string arguments;
  bool windowStationHidden;
  bool windowStationUnreadable;
  bool unattended;
};

void PrintTo(const UnattendedCase& row, std::ostream* out) { *out << row.name; }

class RunsUnattendedTable : public testing::TestWithParam<UnattendedCase> {
 protected:
  void SetUp() override { fake::Reset(); }
};

TEST_P(RunsUnattendedTable, WhenNobodySeesTheScreenOrAQuietSwitchIsGiven) {
  const UnattendedCase& row = GetParam();
  fake::Current().windowStationHidden = row.windowStationHidden;
  fake::Current().windowStationUnreadable = row.windowStationUnreadable;
  EXPECT_EQ(RunsUnattended(fake::Utf16(row.arguments).c_str()), row.unattended);
}

const UnattendedCase UnattendedCases[] = {
    {"NoArguments", "", false, false, false},
    {"HiddenWindowStation", "", true, false, true},
    {"UnreadableWindowStationCountsAsSeen", "", false, true, false},
    {"SlashS", "/S", false, false, true},
    {"HyphenLowerS", "-s", false, false, true},
    {"SlashQ", "/q", false, false, true},
    {"QuietInCapitals", "/QUIET", false, false, true},
    {"Qn", "INSTALLDIR=\"C:\\a b\" /qn", false, false, true},
    {"Passive", "/passive", false, false, true},
    {"Silent", "-Silent", false, false, true},
    {"VerySilent", "/VERYSILENT /SUPPRESSMSGBOXES", false, false, true},
    {"QuotedSwitchIsTheSwitch", "\"/S\"", false, false, true},
    {"SwitchAfterOthers", "/D=C:\\Sorvel /LOG=x /S", false, false, true},
    {"SwitchWithSuffix", "/S2", false, false, false},
    {"SwitchCut", "/sil", false, false, false},
    {"WithoutSlashOrHyphen", "S quiet", false, false, false},
    {"SwitchWithValue", "/quiet=1", false, false, false},
    {"ReducedUiIsNoQuietSwitch", "/qb", false, false, false},
    {"SwitchInsideAValue", "/D=/S", false, false, false},
    {"SwitchInsideAQuotedArgument", "\"/S /x\"", false, false, false},
    {"LongArgumentEndingLikeASwitch", "/" + std::string(40, 'x') + "S", false, false, false},
};

INSTANTIATE_TEST_SUITE_P(Cases, RunsUnattendedTable, testing::ValuesIn(UnattendedCases),
                         CaseName());

// Since Vista, session 0 holds services alone (and agents running as
// SYSTEM, even with a window station of their own that says it is
// visible): a box there is seen by nobody. Before Vista it was the console
// user's session.
struct SessionCase {
  const char* name;
  DWORD windowsMajorVersion;
  DWORD windowsMinorVersion;
  DWORD sessionId;
  bool unattended;
};

void PrintTo(const SessionCase& row, std::ostream* out) { *out << row.name; }

class SessionTable : public testing::TestWithParam<SessionCase> {
 protected:
  void SetUp() override { fake::Reset(); }
};

TEST_P(SessionTable, SessionZeroSinceVistaIsNobodys) {
  const SessionCase& row = GetParam();
  fake::Current().windowsMajorVersion = row.windowsMajorVersion;
  fake::Current().windowsMinorVersion = row.windowsMinorVersion;
  fake::Current().sessionId = row.sessionId;
  EXPECT_EQ(RunsUnattended(u""), row.unattended);
}

const SessionCase SessionCases[] = {
    {"SessionZeroOnVista", 6, 0, 0, true},
    {"SessionZeroOnWindows7", 6, 1, 0, true},
    {"SessionZeroOnWindows10", 10, 0, 0, true},
    {"SessionZeroBeforeVistaIsTheConsoleUsers", 5, 0, 0, false},
    // Their minor versions (5.1, 5.2) stand beside the major one in the
    // version's low word: only the major one tells.
    {"SessionZeroOnWindowsXpIsTheConsoleUsers", 5, 1, 0, false},
    {"SessionZeroOnServer2003IsTheConsoleUsers", 5, 2, 0, false},
    {"UsersSessionOnVista", 6, 0, 1, false},
    {"UsersSessionOnWindows10", 10, 0, 2, false},
    {"SessionUnreadableCountsAsAttended", 10, 0, fake::UnreadableSession, false},
};

INSTANTIATE_TEST_SUITE_P(Cases, SessionTable, testing::ValuesIn(SessionCases), CaseName());

}  // namespace
