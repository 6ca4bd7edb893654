#include "launcher/start_failure.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "launcher/installer_choice.h"
#include "tests/fake/fake_windows.h"
#include "tests/unit/case_name.h"

namespace {

constexpr LCID EnglishUnitedStates = 0x0409;
constexpr LCID JapaneseJapan = 0x0411;
constexpr DWORD UnknownError = 12345;

struct BoxCase {
  const char* name;
  LCID locale;
  std::string path;
  DWORD error;
  std::string text;
};

void PrintTo(const BoxCase& row, std::ostream* out) { *out << row.name; }

class StartFailureBox : public testing::TestWithParam<BoxCase> {
 protected:
  void SetUp() override { fake::Reset(); }
};

// One box, no owner, the question's caption, an error icon and OK; the text
// names the installer and the system's reason with its number; the status is
// the error itself.
TEST_P(StartFailureBox, NamesThePathAndTheSystemsReason) {
  const BoxCase& row = GetParam();
  fake::Current().threadLocale = row.locale;
  EXPECT_EQ(TellFailedStart(fake::Utf16(row.path).c_str(), row.error, false),
            static_cast<int>(row.error));
  const auto& boxes = fake::Current().messageBoxes;
  ASSERT_EQ(boxes.size(), 1U);
  EXPECT_EQ(boxes[0].owner, nullptr);
  EXPECT_EQ(boxes[0].caption, "Sorvel");
  EXPECT_EQ(boxes[0].type, MB_OK | MB_ICONERROR);
  EXPECT_EQ(boxes[0].text, row.text);
  // The system's own words, in the language it picks, with no inserts
  // filled from arguments that were never passed.
  ASSERT_EQ(fake::Current().formatMessageFlags.size(), 1U);
  EXPECT_EQ(fake::Current().formatMessageFlags[0],
            FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS);
  EXPECT_EQ(fake::Current().formatMessageLanguages[0], 0U);
}

const BoxCase BoxCases[] = {
    {"MissingFileInEnglish", EnglishUnitedStates, "D:\\English\\setup.exe", ERROR_FILE_NOT_FOUND,
     "The Sorvel 3.0 installer could not be started.\n\nD:\\English\\setup.exe\n\n"
     "The system cannot find the file specified. (error 2)"},
    {"MissingFileInJapanese", JapaneseJapan, "D:\\Japanese\\setup.exe", ERROR_FILE_NOT_FOUND,
     "Sorvel 3.0 のインストーラーを起動できませんでした。\n\nD:\\Japanese\\setup.exe\n\n"
     "The system cannot find the file specified.（エラー 2）"},
    // The system's text for a file that is no program names it by its insert.
    {"NotAProgramFillsTheInsertWithThePath", EnglishUnitedStates,
     "C:\\Users\\Дмитрий\\English\\setup.exe", ERROR_BAD_EXE_FORMAT,
     "The Sorvel 3.0 installer could not be started.\n\nC:\\Users\\Дмитрий\\English\\setup.exe\n\n"
     "C:\\Users\\Дмитрий\\English\\setup.exe is not a valid Win32 application. (error 193)"},
    {"ReasonUnknownToTheSystemGivesTheNumber", EnglishUnitedStates, "D:\\English\\setup.exe",
     UnknownError,
     "The Sorvel 3.0 installer could not be started.\n\nD:\\English\\setup.exe\n\nError 12345"},
    {"ReasonUnknownInJapanese", JapaneseJapan, "D:\\Japanese\\setup.exe", UnknownError,
     "Sorvel 3.0 のインストーラーを起動できませんでした。\n\nD:\\Japanese\\setup.exe\n\n"
     "エラー 12345"},
    // No path could be composed: the box still says what failed, and why.
    {"NoPathLeavesItsParagraphOut", EnglishUnitedStates, "", ERROR_BAD_PATHNAME,
     "The Sorvel 3.0 installer could not be started.\n\nError 161"},
};

INSTANTIATE_TEST_SUITE_P(Cases, StartFailureBox, testing::ValuesIn(BoxCases), CaseName());

class StartFailure : public testing::Test {
 protected:
  void SetUp() override { fake::Reset(); }
};

// A declined prompt was the user's own answer; where nobody can answer, no
// box at all: the status alone tells.
TEST_F(StartFailure, ShowsNothingWhereNoBoxIsWanted) {
  const std::u16string path = fake::Utf16("D:\\English\\setup.exe");
  EXPECT_EQ(TellFailedStart(path.c_str(), ERROR_CANCELLED, false),
            static_cast<int>(ERROR_CANCELLED));
  EXPECT_EQ(TellFailedStart(path.c_str(), ERROR_PATH_NOT_FOUND, true),
            static_cast<int>(ERROR_PATH_NOT_FOUND));
  EXPECT_EQ(TellFailedStart(path.c_str(), ERROR_BAD_EXE_FORMAT, true),
            static_cast<int>(ERROR_BAD_EXE_FORMAT));
  EXPECT_TRUE(fake::Current().messageBoxes.empty());
  EXPECT_TRUE(fake::Current().libraryLoads.empty());
}

// File Explorer runs a setup.exe inside a ZIP file from a folder of its own
// in the user's temporary folder, having unpacked that one file: a missing
// installer there gets the advice to extract the archive first.
struct ArchiveCase {
  const char* name;
  LCID locale;
  std::string temporaryFolder;
  std::string path;
  DWORD error;
  bool advised;
};

void PrintTo(const ArchiveCase& row, std::ostream* out) { *out << row.name; }

class ArchiveAdvice : public testing::TestWithParam<ArchiveCase> {
 protected:
  void SetUp() override { fake::Reset(); }
};

TEST_P(ArchiveAdvice, FollowsTheReasonWhereTheInstallerIsMissingBesideATemporaryLauncher) {
  const ArchiveCase& row = GetParam();
  fake::Current().threadLocale = row.locale;
  fake::Current().temporaryFolder = row.temporaryFolder;
  fake::Current().longPaths = {{R"(C:\Users\MICHA~1\AppData\Local\Temp\)",
                                R"(C:\Users\Michał\AppData\Local\Temp\)"}};
  TellFailedStart(fake::Utf16(row.path).c_str(), row.error, false);
  ASSERT_EQ(fake::Current().messageBoxes.size(), 1U);
  const std::string& text = fake::Current().messageBoxes[0].text;
  const std::string advice = fake::Utf8(row.locale == JapaneseJapan ? JapaneseExtractFirstText
                                                                    : EnglishExtractFirstText);
  const std::string ending = "\n\n" + advice;
  const bool advised =
      text.size() > ending.size() && text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
  EXPECT_EQ(advised, row.advised) << text;
  EXPECT_EQ(text.find(advice) != std::string::npos, row.advised) << text;
}

constexpr char Temporary[] = R"(C:\Users\user\AppData\Local\Temp\)";
constexpr char Extracted[] = R"(C:\Users\user\AppData\Local\Temp\Temp1_Sorvel 3.0 Setup.zip\)";

const ArchiveCase ArchiveCases[] = {
    {"FolderMissingInEnglish", EnglishUnitedStates, Temporary,
     std::string(Extracted) + R"(English\setup.exe)", ERROR_PATH_NOT_FOUND, true},
    {"FolderMissingInJapanese", JapaneseJapan, Temporary,
     std::string(Extracted) + R"(Japanese\setup.exe)", ERROR_PATH_NOT_FOUND, true},
    {"FileMissing", EnglishUnitedStates, Temporary, std::string(Extracted) + R"(English\setup.exe)",
     ERROR_FILE_NOT_FOUND, true},
    {"TemporaryFolderInOtherCase", EnglishUnitedStates, R"(C:\USERS\USER\APPDATA\LOCAL\TEMP\)",
     std::string(Extracted) + R"(English\setup.exe)", ERROR_PATH_NOT_FOUND, true},
    {"TemporaryFolderInShortForm", EnglishUnitedStates, R"(C:\Users\MICHA~1\AppData\Local\Temp\)",
     R"(C:\Users\michał\AppData\Local\Temp\Temp1_x.zip\English\setup.exe)", ERROR_PATH_NOT_FOUND,
     true},
    // File Explorer ran the launcher through the 8.3 %TEMP%: its own path,
    // and the installer's beside it, are short too.
    {"BothInShortForm", EnglishUnitedStates, R"(C:\Users\MICHA~1\AppData\Local\Temp\)",
     R"(C:\Users\MICHA~1\AppData\Local\Temp\Temp1_x.zip\English\setup.exe)",
     ERROR_PATH_NOT_FOUND, true},
    // A sibling whose name begins like the temporary folder's, which the
    // system reports with its backslash.
    {"SiblingOfTheTemporaryFolder", EnglishUnitedStates, Temporary,
     R"(C:\Users\user\AppData\Local\Temp2\English\setup.exe)", ERROR_PATH_NOT_FOUND, false},
    {"TemporaryFolderWithoutItsBackslash", EnglishUnitedStates, R"(C:\Temp)",
     R"(C:\Temp\Temp1_x.zip\English\setup.exe)", ERROR_PATH_NOT_FOUND, true},
    {"FolderBesideTheTemporaryOne", EnglishUnitedStates, R"(C:\Temp)",
     R"(C:\Temporary\English\setup.exe)", ERROR_PATH_NOT_FOUND, false},
    {"OutsideTheTemporaryFolder", EnglishUnitedStates, Temporary, R"(D:\English\setup.exe)",
     ERROR_PATH_NOT_FOUND, false},
    {"PresentButNoProgram", EnglishUnitedStates, Temporary,
     std::string(Extracted) + R"(English\setup.exe)", ERROR_BAD_EXE_FORMAT, false},
    {"TheTemporaryFolderItself", EnglishUnitedStates, Temporary, Temporary, ERROR_PATH_NOT_FOUND,
     false},
};

INSTANTIATE_TEST_SUITE_P(Cases, ArchiveAdvice, testing::ValuesIn(ArchiveCases), CaseName());

// A reason longer than its buffer is left for the number; a text that would
// outgrow the box's buffer is cut, never written past it.
TEST_F(StartFailure, OverlongTextsAreBounded) {
  fake::Current().systemMessages[ERROR_FILE_NOT_FOUND] = std::string(SystemReasonUnits, 'r');
  const std::u16string path = fake::Utf16("C:\\" + std::string(PathBufferUnits - 4, 'p'));
  const std::string text =
      fake::Utf8(ComposeStartFailureText(path.c_str(), ERROR_FILE_NOT_FOUND, false).text);
  EXPECT_NE(text.find("\n\nError 2"), std::string::npos);

  // Every insert repeats the path: four of them outgrow the box.
  fake::Current().systemMessages[ERROR_FILE_NOT_FOUND] = "%1 %1 %1 %1\r\n";
  const StartFailureText cut = ComposeStartFailureText(path.c_str(), ERROR_FILE_NOT_FOUND, false);
  EXPECT_EQ(fake::Utf8(cut.text).size(), StartFailureTextUnits - 1);
}

}  // namespace
