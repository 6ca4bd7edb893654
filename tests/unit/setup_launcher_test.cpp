#include "launcher/setup_launcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "launcher/installer_result.h"
#include "launcher/watch/installer_watch.h"
#include "launcher/version_gate.h"
#include "tests/fake/fake_windows.h"
#include "tests/unit/case_name.h"

namespace {

class SetupLauncherRun : public testing::Test {
 protected:
  void SetUp() override {
    fake::Reset();
    SetupWindowFound = false;
    fake::Current().modulePath = "D:\\setup.exe";
  }

  static int Run() { return RunSetupLauncher(); }
};

TEST_F(SetupLauncherRun, StartsTheChosenInstallerAndWaitsForItsWindow) {
  fake::Current().threadLocale = 0x0411;
  fake::Current().files.insert("D:\\Japanese\\setup.exe");
  fake::Current().windows = {fake::TitledWindow(SetupWindowTitle, 1000, 4000)};
  fake::Current().installerRunsForMs = 4000;

  EXPECT_EQ(Run(), LauncherExitStatus);
  ASSERT_EQ(fake::Current().started.size(), 1U);
  EXPECT_EQ(fake::Current().started[0].commandLine, "D:\\Japanese\\setup.exe");
  EXPECT_EQ(fake::Current().clockMs, 4000);
  EXPECT_TRUE(fake::Current().openHandles.empty());
}

// With nothing started there is nothing to wait for: the launcher ends at
// once instead of watching for a window that cannot come, says why in one
// box, and ends with the system's error code, so that a script sees it too.
// A declined elevation prompt was the user's own answer: no box.
TEST_F(SetupLauncherRun, AFailedStartIsToldAndEndsWithTheSystemsError) {
  struct NotStarted {
    const char* name;
    bool fileExists;
    DWORD createProcessError;
    DWORD shellStartError;
    bool shellFailsWithoutACode;
    DWORD status;
    bool boxShown;
    const char* commandLine = "D:\\setup.exe";
  };
  const NotStarted rows[] = {
      {"no installer", false, 0, 0, false, ERROR_FILE_NOT_FOUND, true},
      {"start failed", true, ERROR_BAD_EXE_FORMAT, 0, false, ERROR_BAD_EXE_FORMAT, true},
      {"elevation prompt declined", true, ERROR_ELEVATION_REQUIRED, ERROR_CANCELLED, false,
       ERROR_CANCELLED, false},
      {"elevated start failed", true, ERROR_ELEVATION_REQUIRED, ERROR_ACCESS_DENIED, false,
       ERROR_ACCESS_DENIED, true},
      // The shell said no more than that it failed: still a failure, never 0.
      {"elevated start failed without a code", true, ERROR_ELEVATION_REQUIRED, 0, true,
       UnnamedStartFailure, true},
      // The shell shows no box of its own: unattended, none at all.
      {"elevated start failed unattended", true, ERROR_ELEVATION_REQUIRED, ERROR_ACCESS_DENIED,
       false, ERROR_ACCESS_DENIED, false, "D:\\setup.exe /S"},
  };
  for (const NotStarted& row : rows) {
    SetUp();
    fake::Current().commandLine = row.commandLine;
    if (row.fileExists) {
      fake::Current().files.insert("D:\\English\\setup.exe");
      fake::Current().createProcessFails = true;
      fake::Current().createProcessError = row.createProcessError;
      fake::Current().shellStartError = row.shellStartError;
      fake::Current().shellStartFailsWithoutACode = row.shellFailsWithoutACode;
    }
    EXPECT_EQ(Run(), static_cast<int>(row.status)) << row.name;
    EXPECT_TRUE(fake::Current().started.empty()) << row.name;
    // Only the windows that stood before the start were looked at.
    EXPECT_EQ(fake::CallCount("EnumWindows"), 1) << row.name;
    EXPECT_LT(fake::FirstCall("EnumWindows"), fake::FirstCall("GetFileAttributesW")) << row.name;
    EXPECT_TRUE(fake::Current().sleeps.empty()) << row.name;
    const auto& boxes = fake::Current().messageBoxes;
    ASSERT_EQ(boxes.size(), row.boxShown ? 1U : 0U) << row.name;
    if (row.boxShown) {
      EXPECT_EQ(boxes[0].caption, "Sorvel") << row.name;
      EXPECT_EQ(boxes[0].type, MB_OK | MB_ICONERROR) << row.name;
      EXPECT_NE(boxes[0].text.find("D:\\English\\setup.exe"), std::string::npos) << row.name;
    }
  }
}

// The installer's places are settled before it starts: on a mapped drive
// whose share takes seconds to answer, the first look at its processes
// still comes at once, and finds the middle that later hands over.
TEST_F(SetupLauncherRun, PlacesAreSettledBeforeTheStartSoTheFirstLookComesAtOnce) {
  constexpr std::int64_t ShareAnswersAfterMs = 3000;
  fake::Current().modulePath = R"(Z:\Sorvel\setup.exe)";
  fake::Current().files.insert(R"(Z:\Sorvel\English\setup.exe)");
  fake::Current().remoteDrives = {'Z'};
  fake::Current().driveShares = {{'Z', R"(\\fs1\media)"}};
  fake::Current().universalNameTakesMs = ShareAnswersAfterMs;
  // Elevated, so followed by snapshots: a middle they can't see between
  // two would hide the copy.
  fake::Current().createProcessFails = true;
  fake::Current().createProcessError = ERROR_ELEVATION_REQUIRED;
  fake::Current().installerRunsForMs = 2450;
  // Asked twice before the start: for the installer's folder, and for the
  // path the shell is handed.
  const std::int64_t startsAt = 2 * ShareAnswersAfterMs;
  fake::OtherProcess middle = fake::ProcessOf(startsAt + 100, startsAt + 2500, 0);
  middle.program = R"(C:\Windows\System32\cmd.exe)";
  fake::OtherProcess copy = fake::ProcessOf(startsAt + 2400, startsAt + 10050, 1603, 5000);
  fake::Current().otherProcesses = {{5000, middle}, {5001, copy}};

  EXPECT_EQ(Run(), 1603);
  ASSERT_EQ(fake::Current().started.size(), 1U);
  EXPECT_EQ(fake::Current().started[0].startedAtMs, startsAt);
  EXPECT_EQ(fake::Current().clockMs, startsAt + 10050);
  // Nothing asks the network between the start and the first look.
  const auto& calls = fake::Current().calls;
  const auto started = std::find(calls.begin(), calls.end(), "ShellExecuteExW");
  const auto firstLook = std::find(started, calls.end(), "CreateToolhelp32Snapshot");
  ASSERT_NE(firstLook, calls.end());
  EXPECT_EQ(std::find(started, firstLook, "WNetGetUniversalNameW"), firstLook);
}

// An installer that needs administrator rights is started through the
// shell's prompt and then watched exactly as one started directly.
TEST_F(SetupLauncherRun, InstallerNeedingElevationIsStartedThroughTheShellAndWatched) {
  fake::Current().files.insert("D:\\English\\setup.exe");
  fake::Current().createProcessFails = true;
  fake::Current().createProcessError = ERROR_ELEVATION_REQUIRED;
  fake::Current().windows = {fake::TitledWindow(SetupWindowTitle, 1000, 4000)};
  fake::Current().installerRunsForMs = 4000;

  EXPECT_EQ(Run(), LauncherExitStatus);
  ASSERT_EQ(fake::Current().shellStarts.size(), 1U);
  EXPECT_EQ(fake::Current().shellStarts[0].file, "D:\\English\\setup.exe");
  EXPECT_EQ(fake::Current().clockMs, 4000);
  EXPECT_TRUE(fake::Current().openHandles.empty());
}

// Without the launcher's own path there is no installer path to compose:
// the run ends at once with the reason, told in a box, or in the status
// alone where nobody can answer one.
struct NoPathRun {
  const char* name;
  const char* commandLine;
  std::string modulePath;
  DWORD moduleFileNameError;  // 0: the path is read
  DWORD status;
  std::size_t boxes;
};

void PrintTo(const NoPathRun& row, std::ostream* out) { *out << row.name; }

class NoPathRunTable : public SetupLauncherRun, public testing::WithParamInterface<NoPathRun> {};

TEST_P(NoPathRunTable, EndsAtOnceWhenNoPathCouldBeComposed) {
  const NoPathRun& row = GetParam();
  fake::Current().commandLine = row.commandLine;
  fake::Current().modulePath = row.modulePath;
  fake::Current().moduleFileNameFails = row.moduleFileNameError != 0;
  fake::Current().moduleFileNameError = row.moduleFileNameError;
  fake::Current().files.insert("English\\setup.exe");
  EXPECT_EQ(Run(), static_cast<int>(row.status));
  EXPECT_EQ(fake::CallCount("GetFileAttributesW"), 0);
  EXPECT_EQ(fake::CallCount("CreateProcessW"), 0);
  EXPECT_EQ(fake::CallCount("EnumWindows"), 0);
  EXPECT_EQ(fake::Current().messageBoxes.size(), row.boxes);
}

const NoPathRun NoPathRuns[] = {
    {"OwnPathWithoutAFolderIsTold", "setup.exe", "setup.exe", 0, ERROR_BAD_PATHNAME, 1},
    {"QuietOwnPathWithoutAFolderShowsNoBox", "setup.exe /S", "setup.exe", 0, ERROR_BAD_PATHNAME, 0},
    {"QuietOwnPathUnreadableShowsNoBox", "setup.exe /quiet", "D:\\setup.exe", ERROR_ACCESS_DENIED,
     ERROR_ACCESS_DENIED, 0},
    {"QuietOwnPathTooLongShowsNoBox", "setup.exe /S", "D:\\" + std::string(1100, 'x') + "\\setup.exe",
     0, ERROR_INSUFFICIENT_BUFFER, 0},
};

INSTANTIATE_TEST_SUITE_P(Cases, NoPathRunTable, testing::ValuesIn(NoPathRuns), CaseName());

// A themed box loads libraries by name, and a load by name may look beside
// the launcher first: every box comes after the system's copies are loaded,
// by their full paths, and a run without a box loads none of them.
TEST_F(SetupLauncherRun, EveryBoxComesAfterTheSystemsCopiesOfWhatItLoads) {
  struct BoxRun {
    const char* name;
    void (*arrange)();
    std::size_t boxes;
  };
  const BoxRun rows[] = {
      {"overwrite question",
       [] {
         fake::SetStringValue(ProductKeyPath, VersionValueName, "4.0.0.0");
         fake::Current().messageBoxAnswer = IDNO;
       },
       1},
      {"failed start", [] {}, 1},
      {"installer watched",
       [] {
         fake::Current().files.insert("D:\\English\\setup.exe");
         fake::Current().windows = {fake::TitledWindow(SetupWindowTitle, 1000, 2000)};
         fake::Current().installerRunsForMs = 2000;
       },
       0},
  };
  for (const BoxRun& row : rows) {
    SetUp();
    row.arrange();
    Run();
    const auto& boxes = fake::Current().messageBoxes;
    ASSERT_EQ(boxes.size(), row.boxes) << row.name;
    for (const fake::MessageBoxCall& box : boxes) {
      for (const char* name : {"uxtheme.dll", "msimg32.dll", "ole32.dll", "combase.dll",
                               "rpcrt4.dll"}) {
        EXPECT_EQ(box.librariesLoaded.count(std::string("C:\\Windows\\system32\\") + name), 1U)
            << row.name << ": " << name << " was not loaded before the box";
      }
    }
    for (const fake::LibraryLoad& load : fake::Current().libraryLoads) {
      EXPECT_EQ(load.flags, LOAD_LIBRARY_SEARCH_SYSTEM32) << row.name << ": " << load.file;
    }
    EXPECT_EQ(fake::Current().libraryLoads.empty(), row.boxes == 0) << row.name;
  }
}

// Deployment tools run setup.exe unattended: with a quiet switch, or where
// nobody sees the screen. The installer gets the launcher's arguments; no
// box is ever shown; a newer version installed ends the run with 1638.
struct UnattendedRun {
  const char* name;
  const char* commandLine;
  const char* installedVersion;  // null: none
  bool windowStationHidden;
  bool installerExists;
  int status;
  std::size_t boxes;
  const char* installerCommandLine;  // null: nothing started
};

void PrintTo(const UnattendedRun& row, std::ostream* out) { *out << row.name; }

class UnattendedRunTable : public SetupLauncherRun,
                           public testing::WithParamInterface<UnattendedRun> {};

TEST_P(UnattendedRunTable, AsksNothingAndSaysAllInItsStatus) {
  const UnattendedRun& row = GetParam();
  fake::Current().commandLine = row.commandLine;
  fake::Current().windowStationHidden = row.windowStationHidden;
  if (row.installedVersion != nullptr) {
    fake::SetStringValue(ProductKeyPath, VersionValueName, row.installedVersion);
  }
  if (row.installerExists) {
    fake::Current().files.insert("D:\\English\\setup.exe");
  }
  fake::Current().missingFileError = ERROR_PATH_NOT_FOUND;
  fake::Current().messageBoxAnswer = IDNO;
  fake::Current().installerRunsForMs = 2000;
  fake::Current().installerExitCode = 3010;

  EXPECT_EQ(RunSetupLauncher(), row.status);
  EXPECT_EQ(fake::Current().messageBoxes.size(), row.boxes);
  const auto& started = fake::Current().started;
  ASSERT_EQ(started.size(), row.installerCommandLine != nullptr ? 1U : 0U);
  if (row.installerCommandLine != nullptr) {
    EXPECT_EQ(started[0].commandLine, row.installerCommandLine);
  }
  EXPECT_TRUE(fake::Current().openHandles.empty());
}

constexpr char NewerVersion[] = "3.0.1.0";
constexpr char SameVersion[] = "3.0.0.5";

const UnattendedRun UnattendedRuns[] = {
    {"QuietOverNewerEndsWithProductVersion", "setup.exe /S", NewerVersion, false, true,
     static_cast<int>(ERROR_PRODUCT_VERSION), 0, nullptr},
    {"HiddenWindowStationOverNewer", "setup.exe", NewerVersion, true, true,
     static_cast<int>(ERROR_PRODUCT_VERSION), 0, nullptr},
    {"AutorunOverNewerStillEndsWithZero", "setup.exe -autorun /quiet", NewerVersion, false, true,
     0, 0, nullptr},
    {"AutorunOverSameStillEndsWithZero", "setup.exe -autorun /quiet", SameVersion, false, true, 0,
     0, nullptr},
    {"QuietWithTheInstallerMissing", "setup.exe /S", nullptr, false, false,
     static_cast<int>(ERROR_PATH_NOT_FOUND), 0, nullptr},
    {"QuietStartsTheInstallerWithItsArguments", "setup.exe /S /D=C:\\Sorvel", nullptr, false,
     true, 3010, 0, "D:\\English\\setup.exe /S /D=C:\\Sorvel"},
    {"QuietOverSameGoesOn", "setup.exe /qn", SameVersion, false, true, 3010, 0,
     "D:\\English\\setup.exe /qn"},
    {"AutorunIsNotHandedOn", "setup.exe -autorun /quiet", nullptr, false, true, 3010, 0,
     "D:\\English\\setup.exe /quiet"},
    // A batch file's "%~dp0"setup.exe /S: no piece of the launcher's name
    // reaches the installer.
    {"NameQuotedInPartHandsOnOnlyTheArguments", R"("D:\Sorvel 30\"setup.exe /S)", nullptr,
     false, true, 3010, 0, "D:\\English\\setup.exe /S"},
    // Somebody is there: the question is asked, and No ends the run.
    {"AttendedOverNewerAsks", "setup.exe", NewerVersion, false, true, 0, 1, nullptr},
    {"AttendedArgumentsOverNewerAsk", "setup.exe /D=C:\\Sorvel", NewerVersion, false, true, 0, 1,
     nullptr},
    {"AttendedFailedStartIsTold", "setup.exe /D=C:\\Sorvel", nullptr, false, false,
     static_cast<int>(ERROR_PATH_NOT_FOUND), 1, nullptr},
};

INSTANTIATE_TEST_SUITE_P(Cases, UnattendedRunTable, testing::ValuesIn(UnattendedRuns), CaseName());

// The installer's result becomes the launcher's: from the process whose
// window was watched, once it ends within 10 s; else from the process the
// launcher started, once that has ended; else 0.
struct ResultCase {
  const char* name;
  std::int64_t installerRunsForMs;
  DWORD installerExitCode;
  // The window's owner: 0 for the started installer, else a second process
  // that ends at secondEndsAtMs with secondExitCode.
  DWORD windowOwner;
  std::int64_t secondEndsAtMs;
  DWORD secondExitCode;
  bool openProcessFails;
  DWORD expectedStatus;
  std::int64_t endsAtMs;
  // Every wait fails, as on a handle the system cannot wait on.
  bool waitFails = false;
};

void PrintTo(const ResultCase& row, std::ostream* out) { *out << row.name; }

class InstallerResultTable : public SetupLauncherRun,
                             public testing::WithParamInterface<ResultCase> {};

constexpr DWORD SecondProcess = 9000;
constexpr std::int64_t Never = fake::Never;
// The window stands from 1,000 to 4,000 ms; the poll that finds it gone is
// at 4,000.
constexpr std::int64_t WindowGone = 4000;
constexpr std::int64_t OwnerWaitRunsOut = WindowGone + WindowOwnerExitWaitMs;

TEST_P(InstallerResultTable, PassesTheInstallersExitCodeOn) {
  const ResultCase& row = GetParam();
  fake::Current().files.insert("D:\\English\\setup.exe");
  fake::Window window = fake::TitledWindow(SetupWindowTitle, 1000, WindowGone);
  window.ownerProcessId = row.windowOwner;
  fake::Current().windows = {window};
  fake::Current().installerRunsForMs = row.installerRunsForMs;
  fake::Current().installerExitCode = row.installerExitCode;
  if (row.windowOwner != 0) {
    fake::Current().otherProcesses[row.windowOwner] =
        fake::ProcessOf(0, row.secondEndsAtMs, row.secondExitCode);
  }
  fake::Current().openProcessFails = row.openProcessFails;
  fake::Current().waitFails = row.waitFails;

  EXPECT_EQ(Run(), static_cast<int>(row.expectedStatus));
  EXPECT_EQ(fake::Current().clockMs, row.endsAtMs);
  EXPECT_TRUE(fake::Current().openHandles.empty());
}

const ResultCase ResultCases[] = {
    {"Success", WindowGone, 0, 0, 0, 0, false, 0, WindowGone},
    {"RestartNeeded", WindowGone, 3010, 0, 0, 0, false, 3010, WindowGone},
    {"RestartStarted", WindowGone, 1641, 0, 0, 0, false, 1641, WindowGone},
    {"InstallFailed", WindowGone, 1603, 0, 0, 0, false, 1603, WindowGone},
    {"OwnerEndsAWhileAfterItsWindow", WindowGone + 2500, 1603, 0, 0, 0, false, 1603,
     WindowGone + 2500},
    // After a hand-over the second process does the install: its code wins
    // over the first one's.
    {"SecondProcessOfAHandoverWins", 500, 1, SecondProcess, WindowGone + 100, 3010, false, 3010,
     WindowGone + 100},
    {"OwnerStillRunningFallsBackToTheStartedProcess", 500, 1, SecondProcess, Never, 3010, false, 1,
     OwnerWaitRunsOut},
    {"OwnerAndStartedStillRunningGiveZero", Never, 1603, 0, 0, 0, false, 0, OwnerWaitRunsOut},
    {"OwnerThatCannotBeOpenedFallsBackToTheStartedProcess", 500, 1, SecondProcess,
     WindowGone + 100, 3010, true, 1, WindowGone},
    // Then the started process, which may be the owner still cleaning up,
    // gets the owner's bounded wait.
    {"OwnerThatCannotBeOpenedIsWaitedForAsTheStartedProcess", WindowGone + 300, 1603, 0, 0, 0,
     true, 1603, WindowGone + 300},
    // The owner's wait is 10 s to the millisecond: an end at its last
    // moment gives the owner's code, one a millisecond later the started
    // process's.
    {"OwnerEndingAtTheLastMomentOfItsWaitGivesItsCode", 500, 1, SecondProcess, OwnerWaitRunsOut,
     3010, false, 3010, OwnerWaitRunsOut},
    {"OwnerEndingJustPastItsWaitGivesTheStartedProcesssCode", 500, 1, SecondProcess,
     OwnerWaitRunsOut + 1, 3010, false, 1, OwnerWaitRunsOut},
    {"UnopenedOwnersStartedProcessEndingAtTheLastMomentGivesItsCode", OwnerWaitRunsOut, 1603, 0,
     0, 0, true, 1603, OwnerWaitRunsOut},
    // A wait that fails says nothing of an end: a process still running
    // (whose exit code reads STILL_ACTIVE, 259) gives no code.
    {"FailedWaitOnTheRunningOwnerGivesNoCode", Never, 1603, 0, 0, 0, false, 0, WindowGone, true},
    {"FailedWaitOnTheRunningSecondProcessGivesNoCode", Never, 1, SecondProcess, Never, 3010,
     false, 0, WindowGone, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, InstallerResultTable, testing::ValuesIn(ResultCases), CaseName());

// No window came: the code of the installer's process that ended last, which
// is how an installer that fails before its window says so; after a
// hand-over, the second process's. Where the processes can't be followed,
// the started process's, after the grace.
TEST_F(SetupLauncherRun, WithoutAWindowTheLastProcessesCodeIsPassedOn) {
  struct Windowless {
    const char* name;
    std::int64_t installerRunsForMs;
    DWORD installerExitCode;
    std::int64_t childEndsAtMs;
    DWORD childExitCode;
    bool snapshotFails;
    DWORD status;
    std::int64_t endsAtMs;
    // The child's program; empty: a copy of the installer in the temporary
    // folder.
    const char* childProgram = "";
  };
  constexpr std::int64_t NoChild = -1;
  const Windowless rows[] = {
      {"installer failing before its window", 2000, 1603, NoChild, 0, false, 1603, 2000},
      {"hand-over", 300, 0, 3400, 1603, false, 1603, 3400},
      {"parent outliving its child", 2000, 1, 1500, 0, false, 1, 2000},
      {"processes that can't be followed", 300, 0, 3400, 1603, true, 0, 400 + HandoverGraceMs},
      // A quiet install that runs the installed program at its end: the
      // program's code is not the install's.
      {"installed program run at the end", 2000, 3010, fake::Never, 7, false, 3010,
       2000 + HandOverSettleMs, R"(C:\Program Files\Sorvel\sorvel.exe)"},
  };
  for (const Windowless& row : rows) {
    SetUp();
    fake::Current().files.insert("D:\\English\\setup.exe");
    fake::Current().installerRunsForMs = row.installerRunsForMs;
    fake::Current().installerExitCode = row.installerExitCode;
    if (row.childEndsAtMs != NoChild) {
      fake::Current().otherProcesses[SecondProcess] =
          fake::ProcessOf(100, row.childEndsAtMs, row.childExitCode);
      fake::Current().otherProcesses[SecondProcess].program = row.childProgram;
    }
    fake::Current().snapshotFails = row.snapshotFails;
    fake::Current().jobListFails = row.snapshotFails;
    EXPECT_EQ(Run(), static_cast<int>(row.status)) << row.name;
    EXPECT_EQ(fake::Current().clockMs, row.endsAtMs) << row.name;
    EXPECT_TRUE(fake::Current().openHandles.empty()) << row.name;
  }
}

// Without a window, an elevated tree gives the code of the last process
// of it the launcher can read: under another account, whose processes
// can't be opened, the started one's (the shell handed it over); of the
// same user, the engine's; and with no process handed over, nothing tells.
TEST_F(SetupLauncherRun, AnElevatedTreeGivesTheCodeTheLauncherCanRead) {
  struct Elevated {
    const char* name;
    bool anotherAccount;
    bool shellGivesNoHandle;
    int status;
    std::int64_t endsAtMs;
  };
  const Elevated rows[] = {
      {"under another account", true, false, 3010, 10200},
      // Held, the engine's end wakes the launcher at once.
      {"of the same user", false, false, 1603, 10050},
      {"no process handed over", false, true, 0, 200 + HandoverGraceMs},
  };
  for (const Elevated& row : rows) {
    SetUp();
    fake::Current().files.insert(R"(D:\English\setup.exe)");
    fake::Current().createProcessFails = true;
    fake::Current().createProcessError = ERROR_ELEVATION_REQUIRED;
    fake::Current().shellGivesNoHandle = row.shellGivesNoHandle;
    fake::Current().installerRunsForMs = 350;
    fake::Current().installerExitCode = 3010;
    fake::OtherProcess engine = fake::ProcessOf(100, 10050, 1603);
    engine.program = R"(C:\Users\user\AppData\Local\Temp\{5A}\.be\setup.exe)";
    fake::Current().otherProcesses[SecondProcess] = engine;
    if (row.anotherAccount) {
      fake::Current().processesDenyingAccess = {SecondProcess};
    } else {
      fake::Current().openProcessAccessLimit = SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION;
    }
    EXPECT_EQ(Run(), row.status) << row.name;
    EXPECT_EQ(fake::Current().clockMs, row.endsAtMs) << row.name;
    EXPECT_TRUE(fake::Current().openHandles.empty()) << row.name;
  }
}

// An elevated installer is opened with the limited query right, which
// Windows grants across elevation; before Vista, which refuses that right,
// with the full one.
TEST_F(SetupLauncherRun, TheWindowsProcessIsOpenedWithTheRightsThatWork) {
  constexpr DWORD Limited = SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION;
  constexpr DWORD Full = SYNCHRONIZE | PROCESS_QUERY_INFORMATION;
  for (const bool beforeVista : {false, true}) {
    SetUp();
    fake::Current().files.insert("D:\\English\\setup.exe");
    fake::Current().windows = {fake::TitledWindow(SetupWindowTitle, 1000, WindowGone)};
    fake::Current().installerRunsForMs = WindowGone;
    fake::Current().installerExitCode = 3010;
    fake::Current().limitedQueryRefused = beforeVista;
    EXPECT_EQ(Run(), 3010);
    const std::vector<DWORD> expected =
        beforeVista ? std::vector<DWORD>{Limited, Full} : std::vector<DWORD>{Limited};
    EXPECT_EQ(fake::Current().openProcessAccess, expected);
    // The owner was waited on, with the bound, not only polled.
    EXPECT_EQ(fake::Current().blockingWaits, std::vector<DWORD>{WindowOwnerExitWaitMs});
  }
}

}  // namespace
