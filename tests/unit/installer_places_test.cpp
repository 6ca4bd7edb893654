#include "launcher/installer_places.h"

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>

#include "launcher/installer_processes.h"
#include "tests/fake/fake_windows.h"
#include "tests/unit/case_name.h"

namespace {

constexpr char Installer[] = R"(D:\English\setup.exe)";
constexpr DWORD Process = 5000;
// The installer's path, as a row may change it.
std::string installerPath;

// Which programs of the installer's tree the launcher waits for: by the
// folder the program lies in, compared as whole folder names, in any case,
// both sides in their long form.
struct ProgramCase {
  const char* name;
  std::string program;
  bool waitedFor;
  void (*arrange)() = [] {};
};

void PrintTo(const ProgramCase& row, std::ostream* out) { *out << row.name; }

class InstallerProgram : public testing::TestWithParam<ProgramCase> {
 protected:
  void SetUp() override {
    fake::Reset();
    installerPath = Installer;
  }
};

TEST_P(InstallerProgram, IsWaitedForByTheFolderItRunsFrom) {
  const ProgramCase& row = GetParam();
  fake::OtherProcess process = fake::ProcessOf(0, fake::Never);
  process.program = row.program;
  fake::Current().otherProcesses[Process] = process;
  row.arrange();
  InstallerPlaces places = {};
  FindInstallerPlaces(fake::Utf16(installerPath).c_str(), &places);
  HANDLE handle = OpenProcessToWatch(Process);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(RunsInstallerProgram(handle, places), row.waitedFor);
  CloseHandle(handle);
}

void ShortTemporaryFolder() {
  fake::Current().temporaryFolder = R"(C:\Users\MICHA~1\AppData\Local\Temp\)";
  fake::Current().longPaths = {
      {R"(C:\Users\MICHA~1\AppData\Local\Temp\)", R"(C:\Users\Michał\AppData\Local\Temp\)"}};
}

void ShortInstallerFolder() {
  fake::Current().longPaths = {{R"(D:\English)", R"(D:\English Setup)"}};
}

const ProgramCase ProgramCases[] = {
    {"CopyInTheTemporaryFolder", R"(C:\Users\user\AppData\Local\Temp\is-1A2B.tmp\setup.tmp)", true},
    {"TemporaryFolderInAnyCase", R"(c:\USERS\user\appdata\local\TEMP\~nsu.tmp\Un_A.exe)", true},
    {"TemporaryFolderShortProgramLong", R"(C:\Users\michał\AppData\Local\Temp\x\setup.exe)", true,
     ShortTemporaryFolder},
    // The program's own path in 8.3 form: brought to its long form through
    // the folder that exists.
    {"BothShort", R"(C:\Users\MICHA~1\AppData\Local\Temp\x\setup.exe)", true, ShortTemporaryFolder},
    {"SiblingOfTheTemporaryFolder", R"(C:\Users\user\AppData\Local\Temp2\setup.exe)", false},
    {"TheSystemsTemporaryFolder", R"(C:\Windows\Temp\{8F2A}\.cr\setup.exe)", true},
    {"TheSystemsNewerTemporaryFolder", R"(C:\Windows\SystemTemp\x\setup.exe)", true},
    {"SiblingOfTheSystemsTemporaryFolder", R"(C:\Windows\TempFiles\setup.exe)", false},
    {"TheInstallerItself", Installer, true},
    {"BelowTheInstallersFolder", R"(D:\English\tools\engine.exe)", true},
    {"InstallersFolderInShortForm", R"(D:\English Setup\engine.exe)", true, ShortInstallerFolder},
    {"SiblingOfTheInstallersFolder", R"(D:\EnglishTools\engine.exe)", false},
    {"TheOtherLanguagesFolder", R"(D:\Japanese\setup.exe)", false},
    {"TheLaunchersFolder", R"(D:\setup.exe)", false},
    {"WindowsInstaller", R"(C:\Windows\System32\msiexec.exe)", true},
    {"WindowsInstallerInAnyCase", R"(C:\WINDOWS\system32\MSIEXEC.EXE)", true},
    {"WindowsInstallerOf32BitPrograms", R"(C:\Windows\SysWOW64\msiexec.exe)", true},
    {"AnotherFilesWindowsInstallerName", R"(C:\Tools\msiexec.exe)", false},
    {"CommandInterpreter", R"(C:\Windows\System32\cmd.exe)", false},
    {"InstalledProgram", R"(C:\Program Files\Sorvel\sorvel.exe)", false},
    // What can't be seen is never waited for.
    {"UnreadableProgram", R"(C:\Users\user\AppData\Local\Temp\x.exe)", false,
     [] { fake::Current().otherProcesses[Process].programUnreadable = true; }},
    {"SystemWithoutTheCall", R"(C:\Users\user\AppData\Local\Temp\x.exe)", false,
     [] { fake::Current().missingCalls = {"QueryFullProcessImageNameW"}; }},
    // Without the system's folder, the others still count.
    {"NoSystemFolderLeavesTheRest", R"(C:\Users\user\AppData\Local\Temp\x.exe)", true,
     [] { fake::Current().windowsFolder.clear(); }},
    {"NoSystemFolderNoSystemTemporaryFolder", R"(C:\Windows\Temp\x.exe)", false,
     [] { fake::Current().windowsFolder.clear(); }},
};

INSTANTIATE_TEST_SUITE_P(Cases, InstallerProgram, testing::ValuesIn(ProgramCases), CaseName());

void TemporaryFolderAt(const char* folder) { fake::Current().temporaryFolder = folder; }

// A temporary folder that takes in installed programs counts as none of the
// installer's places (GetTempPathW falls back on the profile and then the
// Windows folder, and takes TMP as it is); the system's temporary folders,
// the installer's own and msiexec still count.
const ProgramCase TemporaryFolderCases[] = {
    {"DriveRootTakesInNoInstalledProgram", R"(C:\Program Files\Sorvel\sorvel.exe)", false,
     [] { TemporaryFolderAt(R"(C:\)"); }},
    {"DriveRootTakesInNoCopyEither", R"(C:\nsq1234.tmp\setup.exe)", false,
     [] { TemporaryFolderAt(R"(C:\)"); }},
    {"ShareRootTakesInNothing", R"(\\fs1\tmp\setup.exe)", false,
     [] { TemporaryFolderAt(R"(\\fs1\tmp\)"); }},
    {"ProfileTakesInNoPerUserInstall",
     R"(C:\Users\user\AppData\Local\Programs\Sorvel\sorvel.exe)", false,
     [] { TemporaryFolderAt(R"(C:\Users\user\)"); }},
    {"FolderHoldingTheProfileTakesInNothing", R"(C:\Users\user\Desktop\sorvel.exe)", false,
     [] { TemporaryFolderAt(R"(C:\Users)"); }},
    // The profile named short, the temporary folder long.
    {"ProfileInShortFormIsKnown", R"(C:\Users\Michał\AppData\Local\Programs\s.exe)", false,
     [] {
       TemporaryFolderAt(R"(C:\Users\Michał\)");
       fake::Current().environment["USERPROFILE"] = R"(C:\Users\MICHA~1)";
       fake::Current().longPaths = {{R"(C:\Users\MICHA~1)", R"(C:\Users\Michał)"}};
     }},
    {"WindowsFolderTakesInNoSystemProgram", R"(C:\Windows\System32\notepad.exe)", false,
     [] { TemporaryFolderAt(R"(C:\Windows\)"); }},
    {"WindowsFolderLeavesTheSystemsTemporaryFolder", R"(C:\Windows\Temp\x\setup.exe)", true,
     [] { TemporaryFolderAt(R"(C:\Windows\)"); }},
    {"ProgramFilesTakesInNothing", R"(C:\Program Files\Sorvel\sorvel.exe)", false,
     [] { TemporaryFolderAt(R"(C:\Program Files\)"); }},
    {"ThirtyTwoBitProgramFilesTakesInNothing", R"(C:\Program Files (x86)\Sorvel\sorvel.exe)",
     false, [] { TemporaryFolderAt(R"(C:\Program Files (x86))"); }},
    {"InstallersOwnFolderStillCounts", R"(D:\English\bin\engine.exe)", true,
     [] { TemporaryFolderAt(R"(D:\)"); }},
    {"OrdinaryFolderAtTheDrivesTopCounts", R"(C:\Temp\is-1A2B.tmp\setup.tmp)", true,
     [] { TemporaryFolderAt(R"(C:\Temp\)"); }},
    {"FolderThatDoesntExistYetCounts", R"(C:\NoSuch\Temp\x\setup.exe)", true,
     [] { TemporaryFolderAt(R"(C:\NoSuch\Temp\)"); }},
    // Without the variables to tell, a folder is taken as it is.
    {"UnknownProfileLeavesTheFolderCounting", R"(C:\Users\user\x\setup.exe)", true,
     [] {
       TemporaryFolderAt(R"(C:\Users\user\)");
       fake::Current().environment.clear();
     }},
};

INSTANTIATE_TEST_SUITE_P(TemporaryFolder, InstallerProgram, testing::ValuesIn(TemporaryFolderCases),
                         CaseName());

void MappedDrive() {
  fake::Current().remoteDrives = {'Z'};
  fake::Current().driveShares = {{'Z', R"(\\fs1\media)"}};
}

// One file under several names: a verbatim prefix, a mapped drive's letter
// and its share, on either side.
const ProgramCase PathFormCases[] = {
    {"VerbatimInstallerPlainProgram", R"(D:\English\bin\engine.exe)", true,
     [] { installerPath = R"(\\?\D:\English\setup.exe)"; }},
    {"PlainInstallerVerbatimProgram", R"(\\?\D:\English\bin\engine.exe)", true},
    {"VerbatimShareInstallerPlainShareProgram", R"(\\fs1\media\English\bin\engine.exe)", true,
     [] { installerPath = R"(\\?\UNC\fs1\media\English\setup.exe)"; }},
    {"VerbatimShareInAnyCase", R"(\\FS1\Media\English\bin\engine.exe)", true,
     [] { installerPath = R"(\\?\unc\fs1\media\English\setup.exe)"; }},
    {"MappedDriveInstallerShareProgram", R"(\\fs1\media\Sorvel\English\bin\engine.exe)", true,
     [] {
       MappedDrive();
       installerPath = R"(Z:\Sorvel\English\setup.exe)";
     }},
    {"ShareInstallerMappedDriveProgram", R"(Z:\Sorvel\English\bin\engine.exe)", true,
     [] {
       MappedDrive();
       installerPath = R"(\\fs1\media\Sorvel\English\setup.exe)";
     }},
    {"AnotherShareIsAnotherFolder", R"(\\fs1\media2\Sorvel\English\bin\engine.exe)", false,
     [] {
       MappedDrive();
       installerPath = R"(Z:\Sorvel\English\setup.exe)";
     }},
    {"UnmappedDriveStaysItself", R"(\\fs1\media\Sorvel\English\bin\engine.exe)", false,
     [] { installerPath = R"(Z:\Sorvel\English\setup.exe)"; }},
};

INSTANTIATE_TEST_SUITE_P(PathForm, InstallerProgram, testing::ValuesIn(PathFormCases), CaseName());

}  // namespace
