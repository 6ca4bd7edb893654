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
};

void PrintTo(const ArgumentsCase& row, std::ostream* out) { *out << row.name; }

class InstallerArgumentsTable : public testing::TestWithParam<ArgumentsCase> {};

// The rest of the line as typed: a deployment note tells of quotes lost by
// rebuilding a command line from parsed arguments.
TEST_P(InstallerArgumentsTable, AreTheRestOfTheLineAsTyped) {
  const std::u16string line = fake::Utf16(GetParam().commandLine);
  EXPECT_EQ(fake::Utf8(InstallerArguments(line.c_str())), GetParam().arguments);
}

const ArgumentsCase ArgumentsCases[] = {
    {"NameOnly", "setup.exe", ""},
    {"EmptyLine", "", ""},
    {"OneSwitch", "setup.exe /S", "/S"},
    {"QuotedNameWithBlank", R"("D:\My Disc\setup.exe" /S /D=C:\Program Files\Sorvel)",
     R"(/S /D=C:\Program Files\Sorvel)"},
    // A batch file's "%~dp0"setup.exe: one name, as cmd runs it.
    {"NameQuotedInPartIsNotHandedOn", R"("D:\Sorvel 30\"setup.exe /S)", "/S"},
    {"NameQuotedInPartAlone", R"("D:\Sorvel 30\"setup.exe)", ""},
    {"NameQuotedInPartThenAutorun", R"("D:\Sorvel 30\"setup.exe -autorun /S)", "/S"},
    {"QuotedNameGoesOnAfterItsClosingQuote", R"("C:\a b\setup.exe"/S)", ""},
    {"UnquotedNameEndsAtTab", "setup.exe\t\t/quiet", "/quiet"},
    {"QuotesDoubledBlanksAndBackslashesAsTyped", R"(setup.exe INSTALLDIR="C:\a  b\\" /qn  x\"y)",
     R"(INSTALLDIR="C:\a  b\\" /qn  x\"y)"},
    {"TrailingBlanksAsTyped", "setup.exe /S  ", "/S  "},
    {"NonAsciiAsTyped", "setup.exe /LOG=\"C:\\Дмитрий\\📦 log.txt\"",
     "/LOG=\"C:\\Дмитрий\\📦 log.txt\""},
    // The launcher's own switch, as the version gate sees it, stays behind.
    {"AutorunAlone", "setup.exe -autorun", ""},
    {"AutorunThenQuiet", "setup.exe -autorun /quiet", "/quiet"},
    {"AutorunThenTabsAndBlanks", "setup.exe -autorun\t  /S", "/S"},
    {"QuotedAutorun", "setup.exe \"-autorun\" /S", "/S"},
    {"PartlyQuotedAutorun", "setup.exe -\"auto\"run /S", "/S"},
    {"AutorunInUpperCaseIsNotTheSwitch", "setup.exe -AUTORUN /S", "-AUTORUN /S"},
    {"AutorunInSecondPlaceStays", "setup.exe /S -autorun", "/S -autorun"},
    {"AutorunWithSuffixStays", "setup.exe -autorunx", "-autorunx"},
    {"EscapedQuotesKeepTheSwitchFromMatching", R"(setup.exe \"-autorun\" /S)",
     R"(\"-autorun\" /S)"},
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

}  // namespace
