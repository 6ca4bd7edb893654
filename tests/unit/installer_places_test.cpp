#include "launcher/watch/installer_places.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "launcher/watch/folder_names.h"
#include "launcher/watch/installer_processes.h"
#include "platform/network_drives.h"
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
  ProgramPlaces programs(places);
  EXPECT_EQ(programs.Of(handle) == ProgramPlace::Installers, row.waitedFor);
  // Asked again, the program is judged as it was.
  EXPECT_EQ(programs.Of(handle) == ProgramPlace::Installers, row.waitedFor);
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

void NoTemporaryFolder() { fake::Current().temporaryFolder.clear(); }

// Names whose case differs beyond ASCII, as profiles are named.
void TemporaryFolderOfElise() {
  fake::Current().temporaryFolder = R"(C:\Users\Élise\AppData\Local\Temp\)";
}

void TemporaryFolderOfLucja() {
  fake::Current().temporaryFolder = R"(C:\Users\łucja\AppData\Local\Temp\)";
}

// An installed program in 8.3 form whose long form, with the rest of its
// path, is longer than the launcher's buffer, though its short form fits.
constexpr char ShortProgramFolder[] = R"(C:\PROGRA~1\SORVEL~1)";
constexpr std::size_t LongProgramFolderUnits = 400;
const std::string LongProgramPath =
    std::string(ShortProgramFolder) + "\\" + std::string(PathBufferUnits - 100, 'p') + ".exe";

void LongFormOfTheProgramOutgrowsTheBuffer() {
  fake::Current().longPaths = {
      {ShortProgramFolder, R"(C:\Program Files\)" + std::string(LongProgramFolderUnits, 'S')}};
}

// A copy in the temporary folder whose path is `units` long.
std::string DeepInTheTemporaryFolder(std::size_t units) {
  const std::string folder = R"(C:\Users\user\AppData\Local\Temp\)";
  const std::string name = R"(\setup.exe)";
  return folder + std::string(units - folder.size() - name.size(), 'd') + name;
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
    {"SiblingDifferingInTheLastLetter", R"(C:\Users\user\AppData\Local\Temq\setup.exe)", false},
    {"SiblingOneLetterShorter", R"(C:\Users\user\AppData\Local\Tem\setup.exe)", false},
    {"TemporaryFolderWithAccentInOtherCase", R"(C:\Users\éLISE\AppData\Local\Temp\x\setup.exe)",
     true, TemporaryFolderOfElise},
    {"TemporaryFolderWithStrokeInOtherCase", R"(C:\USERS\ŁUCJA\AppData\Local\Temp\x\setup.exe)",
     true, TemporaryFolderOfLucja},
    // Folding is of case alone: an accent is part of the name.
    {"AccentIsNoCase", R"(C:\Users\Elise\AppData\Local\Temp\x\setup.exe)", false,
     TemporaryFolderOfElise},
    {"TheSystemsTemporaryFolder", R"(C:\Windows\Temp\{8F2A}\.cr\setup.exe)", true},
    {"TheSystemsNewerTemporaryFolder", R"(C:\Windows\SystemTemp\x\setup.exe)", true},
    {"SiblingOfTheSystemsTemporaryFolder", R"(C:\Windows\TempFiles\setup.exe)", false},
    {"TheInstallerItself", Installer, true},
    {"BelowTheInstallersFolder", R"(D:\English\tools\engine.exe)", true},
    {"InstallersFolderInShortForm", R"(D:\English Setup\engine.exe)", true, ShortInstallerFolder},
    {"SiblingOfTheInstallersFolder", R"(D:\EnglishTools\engine.exe)", false},
    {"InstallersSiblingDifferingInTheLastLetter", R"(D:\Englisi\engine.exe)", false},
    {"InstallersSiblingOneLetterShorter", R"(D:\Englis\engine.exe)", false},
    {"TheOtherLanguagesFolder", R"(D:\Japanese\setup.exe)", false},
    {"TheLaunchersFolder", R"(D:\setup.exe)", false},
    {"WindowsInstaller", R"(C:\Windows\System32\msiexec.exe)", true},
    {"WindowsInstallerInAnyCase", R"(C:\WINDOWS\system32\MSIEXEC.EXE)", true},
    {"WindowsInstallerOf32BitPrograms", R"(C:\Windows\SysWOW64\msiexec.exe)", true},
    {"AnotherFilesWindowsInstallerName", R"(C:\Tools\msiexec.exe)", false},
    // The same file only, not one whose name begins or ends alike.
    {"PrefixOfTheWindowsInstallersPath", R"(C:\Windows\System32\msiexe)", false},
    {"WindowsInstallersPathAndMore", R"(C:\Windows\System32\msiexec.exe2)", false},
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
    // Without the user's temporary folder, the installer's own still counts.
    {"NoTemporaryFolderLeavesTheInstallersFolder", R"(D:\English\tools\engine.exe)", true,
     NoTemporaryFolder},
    {"NoTemporaryFolderLeavesTheSystems", R"(C:\Windows\SystemTemp\x\setup.exe)", true,
     NoTemporaryFolder},
    // Whose long form can't be had within the buffer: never written past it.
    {"LongFormPastTheBuffer", LongProgramPath, false, LongFormOfTheProgramOutgrowsTheBuffer},
    // A copy deep in the temporary folder whose path fills the buffer the
    // system names it into, its NUL included; one unit more, and its program
    // can't be read, nor waited for.
    {"CopyWhosePathFillsTheBuffer", DeepInTheTemporaryFolder(PathBufferUnits - 1), true},
    {"CopyWhosePathIsOneUnitPastTheBuffer", DeepInTheTemporaryFolder(PathBufferUnits), false},
    // Case folds letter by letter around a name beyond the basic plane.
    {"TemporaryFolderBeyondTheBasicPlaneInOtherCase",
     R"(C:\USERS\📦 BOX\APPDATA\LOCAL\TEMP\x\setup.exe)", true,
     [] { fake::Current().temporaryFolder = R"(C:\Users\📦 Box\AppData\Local\Temp\)"; }},
    // A per-user install beside the temporary folder, in the local
    // application data's Programs: no place of the installer's.
    {"PerUserInstallBesideTheTemporaryFolder",
     R"(C:\Users\user\AppData\Local\Programs\Sorvel\sorvel.exe)", false},
};

INSTANTIATE_TEST_SUITE_P(Cases, InstallerProgram, testing::ValuesIn(ProgramCases), CaseName());

void TemporaryFolderAt(const char* folder) { fake::Current().temporaryFolder = folder; }

void MappedFolderOfAShare() {
  fake::Current().remoteDrives = {'Z'};
  fake::Current().driveShares = {{'Z', R"(\\fs1\users\user)"}};
}

void RunAsSystem() {
  TemporaryFolderAt(R"(C:\Windows\TEMP\)");
  auto& environment = fake::Current().environment;
  environment["USERPROFILE"] = R"(C:\Windows\system32\config\systemprofile)";
  environment["LOCALAPPDATA"] = R"(C:\Windows\system32\config\systemprofile\AppData\Local)";
  environment["APPDATA"] = R"(C:\Windows\system32\config\systemprofile\AppData\Roaming)";
}

// A temporary folder that takes in installed programs counts as none of the
// installer's places (GetTempPathW falls back on the profile and then the
// Windows folder, and takes TMP as it is); the system's temporary folders,
// the installer's own and msiexec still count.
const ProgramCase TemporaryFolderCases[] = {
    {"DriveRootTakesInNoInstalledProgram", R"(C:\Program Files\Sorvel\sorvel.exe)", false,
     [] { TemporaryFolderAt(R"(C:\)"); }},
    {"DriveRootTakesInNoCopyEither", R"(C:\nsq1234.tmp\setup.exe)", false,
     [] { TemporaryFolderAt(R"(C:\)"); }},
    // A root holding no profile and no program files folder.
    {"AnotherDrivesRootTakesInNothing", R"(E:\Apps\Sorvel\sorvel.exe)", false,
     [] { TemporaryFolderAt(R"(E:\)"); }},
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
    // Where per-user programs are installed: the local application data
    // (its Programs, or a folder of the program's own) and the roaming one.
    {"LocalAppDataTakesInNoPerUserInstall",
     R"(C:\Users\user\AppData\Local\Programs\Sorvel\sorvel.exe)", false,
     [] { TemporaryFolderAt(R"(C:\Users\user\AppData\Local\)"); }},
    {"LocalAppDataTakesInNoProgramOfItsOwnFolder",
     R"(C:\Users\user\AppData\Local\Sorvel\sorvel.exe)", false,
     [] { TemporaryFolderAt(R"(C:\Users\user\AppData\Local)"); }},
    {"RoamingAppDataTakesInNoProgram", R"(C:\Users\user\AppData\Roaming\Sorvel\sorvel.exe)",
     false, [] { TemporaryFolderAt(R"(C:\Users\user\AppData\Roaming\)"); }},
    {"FolderHoldingBothAppDataTakesInNothing",
     R"(C:\Users\user\AppData\Local\Programs\Sorvel\sorvel.exe)", false,
     [] { TemporaryFolderAt(R"(C:\Users\user\AppData\)"); }},
    {"MachinesAppDataTakesInNoProgram", R"(C:\ProgramData\Sorvel\sorvel.exe)", false,
     [] { TemporaryFolderAt(R"(C:\ProgramData\)"); }},
    // The temporary folder the profile's application data holds still
    // counts.
    {"TemporaryFolderInTheLocalAppDataCounts",
     R"(C:\Users\user\AppData\Local\Temp\is-1A2B.tmp\setup.tmp)", true},
    // A mapped drive's root that maps a folder of a share: a root as given,
    // though its share form is none; in either form of the program.
    {"MappedFoldersRootTakesInNothing", R"(Z:\Apps\Sorvel\sorvel.exe)", false,
     [] {
       MappedFolderOfAShare();
       TemporaryFolderAt(R"(Z:\)");
     }},
    {"MappedFoldersRootTakesInNothingInItsShareForm",
     R"(\\fs1\users\user\Apps\Sorvel\sorvel.exe)", false,
     [] {
       MappedFolderOfAShare();
       TemporaryFolderAt(R"(Z:\)");
     }},
    // The user's own Windows folder on a terminal server, beside the
    // system's: it takes in programs as the system's does.
    {"UsersOwnWindowsFolderTakesInNothing", R"(C:\Users\user\WINDOWS\Sorvel\sorvel.exe)", false,
     [] {
       fake::Current().usersWindowsFolder = R"(C:\Users\user\WINDOWS)";
       fake::Current().environment.erase("USERPROFILE");
       TemporaryFolderAt(R"(C:\Users\user\WINDOWS\)");
     }},
    // TMP as a verbatim path: a root so given is a root all the same, and a
    // folder so given still counts.
    {"VerbatimDriveRootTakesInNothing", R"(C:\nsq1234.tmp\setup.exe)", false,
     [] { TemporaryFolderAt(R"(\\?\C:\)"); }},
    {"VerbatimShareRootTakesInNothing", R"(\\fs1\tmp\setup.exe)", false,
     [] { TemporaryFolderAt(R"(\\?\UNC\fs1\tmp\)"); }},
    {"VerbatimFolderCounts", R"(C:\Temp\is-1A2B.tmp\setup.tmp)", true,
     [] { TemporaryFolderAt(R"(\\?\C:\Temp\)"); }},
    // A folder of a mapped drive: the copy, named by the drive or by the
    // share, counts.
    {"MappedFolderCountsInItsShareForm", R"(\\fs1\users\user\Temp\is-1.tmp\setup.tmp)", true,
     [] {
       MappedFolderOfAShare();
       TemporaryFolderAt(R"(Z:\Temp\)");
     }},
    {"MappedFolderCountsInItsDrivesForm", R"(Z:\Temp\is-1.tmp\setup.tmp)", true,
     [] {
       MappedFolderOfAShare();
       TemporaryFolderAt(R"(Z:\Temp\)");
     }},
    // A deployment agent running as SYSTEM: its temporary folder lies in the
    // Windows folder, its profile deep in the system folder; a copy there
    // counts, the installed program does not.
    {"SystemsCopyCounts", R"(C:\Windows\TEMP\is-1.tmp\setup.tmp)", true, RunAsSystem},
    {"SystemsInstalledProgramDoesNot", R"(C:\Program Files\Sorvel\sorvel.exe)", false,
     RunAsSystem},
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
    // Deep in the installer's folder on a mapped drive: its share form is
    // longer than the path it was read as, and still compared whole.
    {"DeepProgramOnAMappedDriveWhoseShareFormOutgrowsThePath",
     R"(Z:\Sorvel\English\)" + std::string(PathBufferUnits - 30, 'd') + R"(\engine.exe)", true,
     [] {
       MappedDrive();
       installerPath = R"(Z:\Sorvel\English\setup.exe)";
     }},
    // The launcher started by a path typed in another case.
    {"InstallersFolderTypedInOtherCase", R"(D:\English\bin\engine.exe)", true,
     [] { installerPath = R"(d:\english\SETUP.EXE)"; }},
    {"UnmappedDriveStaysItself", R"(\\fs1\media\Sorvel\English\bin\engine.exe)", false,
     [] { installerPath = R"(Z:\Sorvel\English\setup.exe)"; }},
};

INSTANTIATE_TEST_SUITE_P(PathForm, InstallerProgram, testing::ValuesIn(PathFormCases), CaseName());

// The places fill their fixed slots in order: one the system can't name
// leaves no slot behind it, and no later place takes an earlier one's slot.
struct PlacesCase {
  const char* name;
  void (*arrange)();
  std::vector<std::string> folders;
  std::vector<std::string> windowsInstallers;
};

void PrintTo(const PlacesCase& row, std::ostream* out) { *out << row.name; }

class PlaceSlots : public testing::TestWithParam<PlacesCase> {
 protected:
  void SetUp() override { fake::Reset(); }
};

// A folder may come with its last backslash or without.
std::string WithoutLastBackslash(std::string folder) {
  if (!folder.empty() && folder.back() == '\\') {
    folder.pop_back();
  }
  return folder;
}

TEST_P(PlaceSlots, HoldTheNamedPlacesInOrder) {
  const PlacesCase& row = GetParam();
  row.arrange();
  InstallerPlaces places = {};
  FindInstallerPlaces(fake::Utf16(Installer).c_str(), &places);
  ASSERT_LE(places.folderCount, InstallerFolderCapacity);
  ASSERT_LE(places.windowsInstallerCount, WindowsInstallerCapacity);
  std::vector<std::string> folders;
  for (std::size_t index = 0; index < places.folderCount; ++index) {
    folders.push_back(WithoutLastBackslash(fake::Utf8(places.folders[index])));
  }
  std::vector<std::string> windowsInstallers;
  for (std::size_t index = 0; index < places.windowsInstallerCount; ++index) {
    windowsInstallers.push_back(fake::Utf8(places.windowsInstallers[index]));
  }
  EXPECT_EQ(folders, row.folders);
  EXPECT_EQ(windowsInstallers, row.windowsInstallers);
}

constexpr char UsersTemporaryFolder[] = R"(C:\Users\user\AppData\Local\Temp)";
constexpr char InstallersFolder[] = R"(D:\English)";
constexpr char SystemsTemporaryFolder[] = R"(C:\Windows\Temp)";
constexpr char SystemsNewerTemporaryFolder[] = R"(C:\Windows\SystemTemp)";
const std::vector<std::string> BothWindowsInstallers = {R"(C:\Windows\System32\msiexec.exe)",
                                                        R"(C:\Windows\SysWOW64\msiexec.exe)"};

const PlacesCase PlacesCases[] = {
    {"EveryPlace", [] {},
     {UsersTemporaryFolder, InstallersFolder, SystemsTemporaryFolder, SystemsNewerTemporaryFolder},
     BothWindowsInstallers},
    {"NoTemporaryFolder", NoTemporaryFolder,
     {InstallersFolder, SystemsTemporaryFolder, SystemsNewerTemporaryFolder},
     BothWindowsInstallers},
    {"NoSystemFolder", [] { fake::Current().windowsFolder.clear(); },
     {UsersTemporaryFolder, InstallersFolder}, {}},
    {"TheInstallersFolderAlone",
     [] {
       NoTemporaryFolder();
       fake::Current().windowsFolder.clear();
     },
     {InstallersFolder}, {}},
};

INSTANTIATE_TEST_SUITE_P(Cases, PlaceSlots, testing::ValuesIn(PlacesCases), CaseName());

// A path whose nearest existing folder is in 8.3 form: its long form and the
// rest as given where the whole fits the buffer with its NUL, else the path
// as given; never a unit written past `capacity`, whether the result goes to
// a buffer of its own or over the path.
struct LongFormCase {
  const char* name;
  // Units of the long form and the rest together, without the NUL.
  std::size_t longUnits;
  bool longFormFits;
};

void PrintTo(const LongFormCase& row, std::ostream* out) { *out << row.name; }

class LongForm : public testing::TestWithParam<LongFormCase> {
 protected:
  void SetUp() override { fake::Reset(); }
};

constexpr char ShortFolder[] = R"(C:\LONGFO~1)";
constexpr std::size_t LongFolderUnits = 300;
// Units after the buffer's end that must stay as they were.
constexpr std::size_t GuardUnits = 512;
constexpr WCHAR Guard = 0xFFFF;

TEST_P(LongForm, IsBoundedByTheBuffer) {
  const LongFormCase& row = GetParam();
  const std::string longFolder = R"(C:\)" + std::string(LongFolderUnits - 3, 'L');
  fake::Current().longPaths = {{ShortFolder, longFolder}};
  const std::string rest = "\\" + std::string(row.longUnits - LongFolderUnits - 1, 'r');
  const std::string given = ShortFolder + rest;
  const std::u16string path = fake::Utf16(given);
  ASSERT_LT(path.size(), PathBufferUnits);
  const std::string expected = row.longFormFits ? longFolder + rest : given;
  for (const bool overThePath : {false, true}) {
    std::vector<WCHAR> buffer(PathBufferUnits + GuardUnits, Guard);
    const WCHAR* source = path.c_str();
    if (overThePath) {
      std::copy(path.begin(), path.end(), buffer.begin());
      buffer[path.size()] = WCHAR{};
      source = buffer.data();
    }
    ASSERT_TRUE(ComparableFormOf(source, buffer.data(), PathBufferUnits)) << overThePath;
    EXPECT_EQ(fake::Utf8(buffer.data()), expected) << overThePath;
    EXPECT_TRUE(std::all_of(buffer.begin() + PathBufferUnits, buffer.end(),
                            [](WCHAR unit) { return unit == Guard; }))
        << "written past the buffer, over the path: " << overThePath;
  }
}

const LongFormCase LongFormCases[] = {
    // Past the classic 260 units, well within the buffer.
    {"PastTheClassicLimit", 600, true},
    {"FillingTheBuffer", PathBufferUnits - 1, true},
    {"OneUnitOverTheBuffer", PathBufferUnits, false},
    {"FarOverTheBuffer", PathBufferUnits + 250, false},
};

INSTANTIATE_TEST_SUITE_P(Cases, LongForm, testing::ValuesIn(LongFormCases), CaseName());

// A share form is had only with room for its end as well: one that exactly
// fills the buffer is refused, and the buffer left as it was.
TEST(UniversalForm, NeedsRoomForItsEnd) {
  const std::string path = R"(Z:\Sorvel\English)";
  const std::string universal = R"(\\fs1\media\Sorvel\English)";
  for (const std::size_t capacity : {universal.size() - 1, universal.size(), universal.size() + 1}) {
    fake::Reset();
    fake::Current().remoteDrives = {'Z'};
    fake::Current().driveShares = {{'Z', R"(\\fs1\media)"}};
    std::vector<WCHAR> buffer(universal.size() + 2, Guard);
    const bool had = UniversalFormOf(fake::Utf16(path).c_str(), buffer.data(), capacity);
    EXPECT_EQ(had, capacity > universal.size()) << capacity;
    if (had) {
      EXPECT_EQ(fake::Utf8(buffer.data()), universal);
    } else {
      EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](WCHAR unit) { return unit == Guard; }))
          << capacity;
    }
  }
}

// A provider that leaves its text without an end: the read stops at the end
// of the buffer it was given, however much room the caller has.
TEST(UniversalForm, IsReadWithinTheProvidersBuffer) {
  fake::Reset();
  fake::Current().remoteDrives = {'Z'};
  fake::Current().driveShares = {{'Z', R"(\\fs1\media)"}};
  fake::Current().universalNameUnterminated = true;
  std::vector<WCHAR> buffer(ComparableNameUnits, Guard);
  EXPECT_FALSE(UniversalFormOf(fake::Utf16(R"(Z:\Sorvel)").c_str(), buffer.data(), buffer.size()));
}

// A name whose long form would not fit comes back as given, not half long:
// here the second of two short folders outgrows the buffer.
TEST(LongFormThatDoesntFit, LeavesTheNameAsGiven) {
  fake::Reset();
  const std::string given = R"(C:\PROGRA~1\SORVEL~1\x.exe)";
  fake::Current().files = {given};
  fake::Current().longPaths = {
      {R"(C:\PROGRA~1)", R"(C:\Program Files)"},
      {R"(C:\PROGRA~1\SORVEL~1)", R"(C:\Program Files\)" + std::string(PathBufferUnits, 'S')}};
  std::vector<WCHAR> form(PathBufferUnits, WCHAR{});
  ASSERT_TRUE(ComparableFormOf(fake::Utf16(given).c_str(), form.data(), PathBufferUnits));
  EXPECT_EQ(fake::Utf8(form.data()), given);
}

}  // namespace
