#include "launcher/installer_choice.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "tests/fake/fake_windows.h"
#include "tests/unit/case_name.h"

namespace {

constexpr LCID EnglishUnitedStates = 0x0409;
constexpr LCID JapaneseJapan = 0x0411;

struct ChoiceCase {
  const char* name;
  std::string modulePath;
  LCID locale;
  std::string expected;
};

void PrintTo(const ChoiceCase& row, std::ostream* out) { *out << row.name; }

class ChooseSetupProgramTable : public testing::TestWithParam<ChoiceCase> {
 protected:
  void SetUp() override { fake::Reset(); }
};

TEST_P(ChooseSetupProgramTable, ComposesTheInstallerPath) {
  fake::Current().modulePath = GetParam().modulePath;
  fake::Current().threadLocale = GetParam().locale;
  EXPECT_EQ(std::string(ChooseSetupProgram().text), GetParam().expected);
}

std::string HighBytes() {
  std::string bytes;
  for (int value = 0x80; value <= 0xFF; ++value) {
    bytes += static_cast<char>(value);
  }
  return bytes;
}

const ChoiceCase ChoiceCases[] = {
    {"EnglishAtDriveRoot", "D:\\setup.exe", EnglishUnitedStates, "D:\\English\\setup.exe"},
    {"JapaneseAtDriveRoot", "D:\\setup.exe", JapaneseJapan, "D:\\Japanese\\setup.exe"},
    // Only the low ten bits, the primary language, count.
    {"JapaneseWithAnotherSublanguage", "D:\\setup.exe", 0x0811, "D:\\Japanese\\setup.exe"},
    {"JapaneseWithASortOrder", "D:\\setup.exe", 0x00010411, "D:\\Japanese\\setup.exe"},
    {"German", "D:\\setup.exe", 0x0407, "D:\\English\\setup.exe"},
    {"ChineseSimplified", "D:\\setup.exe", 0x0804, "D:\\English\\setup.exe"},
    {"ChineseTraditional", "D:\\setup.exe", 0x0404, "D:\\English\\setup.exe"},
    {"Korean", "D:\\setup.exe", 0x0412, "D:\\English\\setup.exe"},
    {"NeutralLocale", "D:\\setup.exe", 0x0000, "D:\\English\\setup.exe"},
    {"NetworkShareKeepsItsFolder", "\\\\server\\share\\disk1\\setup.exe", EnglishUnitedStates,
     "\\\\server\\share\\disk1\\English\\setup.exe"},
    {"OtherLauncherNameIsReplaced", "C:\\Discs\\Sorvel\\SETUP~1.EXE", EnglishUnitedStates,
     "C:\\Discs\\Sorvel\\English\\setup.exe"},
    // 0x95 0x5C is one Shift-JIS character whose second byte is a backslash.
    {"DoubleByteFolderWithBackslashTrailByte", "D:\\\x95\x5C\\setup.exe", JapaneseJapan,
     "D:\\\x95\x5C\\Japanese\\setup.exe"},
    {"DoubleByteFileNameStopsAtItsTrailByte", "D:\\dir\\\x95\x5Cx.exe", EnglishUnitedStates,
     "D:\\dir\\\x95\x5C" "English\\setup.exe"},
    {"HighBytesComeBackUnchanged", "D:\\" + HighBytes() + "\\setup.exe", EnglishUnitedStates,
     "D:\\" + HighBytes() + "\\English\\setup.exe"},
    {"ForwardSlashesAreNoSeparators", "D:\\discs/sorvel/setup.exe", EnglishUnitedStates,
     "D:\\English\\setup.exe"},
    {"OnlyForwardSlashesGivesNothing", "D:/discs/setup.exe", EnglishUnitedStates, ""},
    {"NoBackslashGivesNothing", "setup.exe", JapaneseJapan, ""},
    {"EmptyPathGivesNothing", "", EnglishUnitedStates, ""},
    {"BackslashAloneGivesTheSubpath", "\\", EnglishUnitedStates, "\\English\\setup.exe"},
};

INSTANTIATE_TEST_SUITE_P(Cases, ChooseSetupProgramTable, testing::ValuesIn(ChoiceCases), CaseName());

class ChooseSetupProgramLimits : public testing::Test {
 protected:
  void SetUp() override { fake::Reset(); }

  // A launcher whose folder part, its last backslash included, is `folderLength`
  // bytes long.
  static std::string LauncherInFolderOf(std::size_t folderLength) {
    return "C:" + std::string(folderLength - 3, 'f') + "\\setup.exe";
  }
};

TEST_F(ChooseSetupProgramLimits, FailedOwnPathGivesNothing) {
  fake::Current().moduleFileNameFails = true;
  EXPECT_STREQ(ChooseSetupProgram().text, "");
}

// A path cut short by the buffer names some other folder.
TEST_F(ChooseSetupProgramLimits, TruncatedOwnPathGivesNothing) {
  fake::Current().modulePath = "C:\\" + std::string(PathBufferSize, 'x') + "\\setup.exe";
  EXPECT_STREQ(ChooseSetupProgram().text, "");
}

// The sub-path and its terminating unit must fit the 1,024-unit buffer:
// "English\setup.exe" needs 18 units after the folder, "Japanese\setup.exe" 19.
TEST_F(ChooseSetupProgramLimits, SubpathMustFitTheBuffer) {
  struct Limit {
    LCID locale;
    std::size_t longestFolder;
  };
  for (const Limit limit : {Limit{EnglishUnitedStates, 1006}, Limit{JapaneseJapan, 1005}}) {
    fake::Current().threadLocale = limit.locale;
    fake::Current().modulePath = LauncherInFolderOf(limit.longestFolder);
    const std::string composed = ChooseSetupProgram().text;
    EXPECT_EQ(composed.size(), PathBufferSize - 1);
    fake::Current().modulePath = LauncherInFolderOf(limit.longestFolder + 1);
    EXPECT_STREQ(ChooseSetupProgram().text, "");
  }
}

}  // namespace
