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

// The composed path as UTF-8, and its error.
std::string Chosen(DWORD* error = nullptr) {
  const SetupProgramPath path = ChooseSetupProgram();
  if (error != nullptr) {
    *error = path.error;
  }
  return fake::Utf8(path.text);
}

TEST_P(ChooseSetupProgramTable, ComposesTheInstallerPath) {
  fake::Current().modulePath = GetParam().modulePath;
  fake::Current().threadLocale = GetParam().locale;
  DWORD error = 0;
  EXPECT_EQ(Chosen(&error), GetParam().expected);
  EXPECT_EQ(error == ERROR_SUCCESS, !GetParam().expected.empty());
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
    // 表 is a Shift-JIS character whose second byte is a backslash; an 8-bit
    // search for the separator would have stopped inside it.
    {"JapaneseFolderWithBackslashTrailByte", "D:\\ディスク\\ソルベル表\\setup.exe", JapaneseJapan,
     "D:\\ディスク\\ソルベル表\\Japanese\\setup.exe"},
    // Names no single code page spells all of, one beyond the 16-bit plane.
    {"PolishFolder", "C:\\Users\\Michał\\Downloads\\setup.exe", EnglishUnitedStates,
     "C:\\Users\\Michał\\Downloads\\English\\setup.exe"},
    {"CyrillicFolderOnAJapaneseSystem", "C:\\Users\\Дмитрий\\setup.exe", JapaneseJapan,
     "C:\\Users\\Дмитрий\\Japanese\\setup.exe"},
    {"FolderBeyondTheBasicPlane", "C:\\📦 Box\\setup.exe", EnglishUnitedStates,
     "C:\\📦 Box\\English\\setup.exe"},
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
  // units long.
  static std::string LauncherInFolderOf(std::size_t folderLength) {
    return "C:" + std::string(folderLength - 3, 'f') + "\\setup.exe";
  }
};

TEST_F(ChooseSetupProgramLimits, FailedOwnPathGivesNothingAndTheSystemsError) {
  fake::Current().moduleFileNameFails = true;
  fake::Current().moduleFileNameError = ERROR_ACCESS_DENIED;
  DWORD error = 0;
  EXPECT_EQ(Chosen(&error), "");
  EXPECT_EQ(error, ERROR_ACCESS_DENIED);
}

// A path cut short by the buffer names some other folder.
TEST_F(ChooseSetupProgramLimits, TruncatedOwnPathGivesNothing) {
  fake::Current().modulePath = "C:\\" + std::string(PathBufferUnits, 'x') + "\\setup.exe";
  DWORD error = 0;
  EXPECT_EQ(Chosen(&error), "");
  EXPECT_EQ(error, ERROR_INSUFFICIENT_BUFFER);
}

// The limit is in UTF-16 units: a character beyond the basic plane takes two.
// A folder part of 1,006 units, its last backslash included, is the longest
// that leaves room for "English\\setup.exe"; this one has 1,004 units before
// its last character.
TEST_F(ChooseSetupProgramLimits, TheLimitCountsUnitsNotCharacters) {
  const std::string folder = "C:\\" + std::string(PathBufferUnits - 23, 'x');
  fake::Current().modulePath = folder + "é\\s.exe";
  EXPECT_EQ(Chosen(), folder + "é\\English\\setup.exe");
  fake::Current().modulePath = folder + "📦\\s.exe";
  DWORD error = 0;
  EXPECT_EQ(Chosen(&error), "");
  EXPECT_EQ(error, ERROR_FILENAME_EXCED_RANGE);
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
    EXPECT_EQ(Chosen().size(), PathBufferUnits - 1);
    fake::Current().modulePath = LauncherInFolderOf(limit.longestFolder + 1);
    EXPECT_EQ(Chosen(), "");
  }
}

}  // namespace
