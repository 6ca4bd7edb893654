#include "launcher/installer_watch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "tests/fake/fake_windows.h"
#include "tests/unit/case_name.h"

namespace {

constexpr char InstallerPath[] = "D:\\English\\setup.exe";
constexpr std::int64_t Grace = HandoverGraceMs;

fake::Window Titled(std::int64_t shownAt, std::int64_t goneAt,
                    std::string title = SetupWindowTitle) {
  fake::Window window;
  window.title = std::move(title);
  window.shownAtMs = shownAt;
  window.goneAtMs = goneAt;
  return window;
}

class InstallerWatch : public testing::Test {
 protected:
  void SetUp() override {
    fake::Reset();
    SetupWindowFound = false;
    fake::Current().files.insert(InstallerPath);
  }

  // Starts the installer at virtual time 0 and watches it; returns the
  // virtual time at which the watch gave the launcher back.
  static std::int64_t WatchUntilDone() {
    HANDLE process = nullptr;
    EXPECT_NE(StartSetupProgram(InstallerPath, &process), SetupProgramNotStarted);
    WaitForSetupWindow(process);
    return fake::Current().clockMs;
  }
};

struct Timeline {
  const char* name;
  std::vector<fake::Window> windows;
  std::int64_t installerRunsForMs;
  std::int64_t returnsAtMs;
};

void PrintTo(const Timeline& row, std::ostream* out) { *out << row.name; }

class WaitForSetupWindowTable : public InstallerWatch,
                                public testing::WithParamInterface<Timeline> {};

TEST_P(WaitForSetupWindowTable, ReturnsAtTheFirstPollAfterTheWindowIsGone) {
  fake::Current().windows = GetParam().windows;
  fake::Current().installerRunsForMs = GetParam().installerRunsForMs;
  EXPECT_EQ(WatchUntilDone(), GetParam().returnsAtMs);
  EXPECT_FALSE(SetupWindowFound);
  const auto& sleeps = fake::Current().sleeps;
  EXPECT_TRUE(std::all_of(sleeps.begin(), sleeps.end(),
                          [](DWORD ms) { return ms == SetupWindowPollMs; }));
}

fake::Window Hidden(fake::Window window) {
  window.visible = false;
  return window;
}

fake::Window Unreadable(fake::Window window) {
  window.titleUnreadable = true;
  return window;
}

// Polls fall at multiples of 200 ms. A window first seen at poll T is next
// looked for at T + 400, since the pass that saw it still pauses. The fake
// lists no windows but a row's own, so a row with one window also shows that
// an enumeration meeting no window at all reads as "gone".
const Timeline Timelines[] = {
    {"AppearsLateAndCloses", {Titled(1000, 3000)}, fake::Never, 3000},
    {"ClosingBetweenPollsIsSeenAtTheNext", {Titled(1000, 3050)}, fake::Never, 3200},
    {"AlreadyPresentAtStart", {Titled(0, 3000)}, fake::Never, 3000},
    {"GoneRightAfterFirstSeenTakesTwoPauses", {Titled(1000, 1001)}, fake::Never, 1400},
    {"HiddenWindowCounts", {Hidden(Titled(600, 2000))}, fake::Never, 2000},
    {"SeveralMatchingCountAsOneUntilNoneIsLeft",
     {Titled(0, 1000), Titled(500, 2600), Titled(0, 1800)}, fake::Never, 2600},
    {"ReplacedBySameTitleBetweenPollsKeepsWaiting",
     {Titled(0, 1100), Titled(1100, 2500)}, fake::Never, 2600},
    {"MatchAfterOtherWindowsIsFound",
     {Titled(0, fake::Never, "Desktop"), Titled(0, fake::Never, ""), Titled(800, 1600)},
     fake::Never, 1600},
    {"OtherTitlesDoNotMatch",
     {Titled(0, fake::Never, "sorvel 3.0 setup"), Titled(0, fake::Never, "Sorvel 3.0 Setup "),
      Titled(0, fake::Never, "Sorvel 3.0 Setup - Welcome"), Titled(0, fake::Never, "Sorvel 3.0"),
      Titled(0, fake::Never, " Sorvel 3.0 Setup"), Titled(2000, 4000)},
     fake::Never, 4000},
    {"UnreadableTitleDoesNotMatch", {Unreadable(Titled(0, fake::Never)), Titled(400, 800)},
     fake::Never, 800},
    {"WindowBetweenTwoPollsIsNotSeen", {Titled(250, 350), Titled(5000, 6000)}, fake::Never,
     6000},
    // The installer handed over to a second process, which shows the window.
    {"WindowAfterTheInstallerEndedIsStillWatched", {Titled(5000, 7000)}, 500, 7000},
    {"GivesUpWhenTheInstallerEndedWithoutAWindow", {}, 1000, 1000 + Grace},
    {"GivesUpBeforeAWindowPastTheGrace", {Titled(Grace + 5000, Grace + 6000)}, 0, 200 + Grace},
    {"WindowOnlyBetweenPollsThenGivesUp", {Titled(250, 350)}, 300, 400 + Grace},
    {"WindowWithinTheGraceIsWatched", {Titled(Grace - 200, Grace + 1000)}, 0, Grace + 1000},
};

INSTANTIATE_TEST_SUITE_P(Cases, WaitForSetupWindowTable, testing::ValuesIn(Timelines), CaseName());

TEST_F(InstallerWatch, EnumerationStopsAtTheMatchingWindow) {
  fake::Current().windows = {Titled(0, 1000, "Other"), Titled(0, 1000),
                             Titled(0, 1000, "Never asked")};
  EXPECT_EQ(EnumWindows(SetupWindowEnumProc, 0), FALSE);
  EXPECT_TRUE(SetupWindowFound);
}

// Titles as long as the buffer or longer are cut by the system and read within
// the buffer; one that merely begins with the expected text does not count.
TEST_F(InstallerWatch, OverlongTitlesAreReadWithinTheBufferAndDoNotMatch) {
  const std::string overlong = std::string(SetupWindowTitle) + std::string(2 * WindowTitleBufferSize, 'x');
  const std::string filling(WindowTitleBufferSize - 1, 'y');
  fake::Current().windows = {Titled(0, fake::Never, overlong), Titled(0, fake::Never, filling)};
  EnumWindows(SetupWindowEnumProc, 0);
  EXPECT_FALSE(SetupWindowFound);
}

struct StartCase {
  const char* name;
  std::string path;
  std::string commandLine;
};

void PrintTo(const StartCase& row, std::ostream* out) { *out << row.name; }

class StartSetupProgramTable : public InstallerWatch,
                               public testing::WithParamInterface<StartCase> {};

TEST_P(StartSetupProgramTable, StartsTheInstallerWithoutWaiting) {
  const std::string& path = GetParam().path;
  fake::Current().files.insert(path);
  HANDLE process = nullptr;
  const std::int64_t id = StartSetupProgram(path.c_str(), &process);

  ASSERT_EQ(fake::Current().started.size(), 1U);
  const fake::StartedProcess& started = fake::Current().started[0];
  EXPECT_EQ(id, started.processId);
  EXPECT_EQ(process, started.process);
  EXPECT_EQ(started.applicationName, path);
  EXPECT_EQ(started.commandLine, GetParam().commandLine);
  EXPECT_TRUE(started.processHandleInheritable);
  EXPECT_TRUE(started.threadHandleInheritable);
  EXPECT_EQ(started.inheritHandles, TRUE);
  EXPECT_EQ(started.creationFlags, 0U);
  EXPECT_TRUE(started.environmentInherited);
  EXPECT_TRUE(started.currentDirectoryInherited);
  EXPECT_EQ(started.startupInfo.cb, sizeof(STARTUPINFOA));
  EXPECT_EQ(started.startupInfo.dwFlags, 0U);
  EXPECT_EQ(started.startupInfo.lpReserved, nullptr);
  EXPECT_EQ(started.startupInfo.cbReserved2, 0U);
  EXPECT_EQ(started.startupInfo.lpReserved2, nullptr);
  // Only the thread handle is closed at once; nothing waited.
  EXPECT_EQ(fake::Current().openHandles.count(started.thread), 0U);
  EXPECT_EQ(fake::Current().openHandles.count(started.process), 1U);
  EXPECT_EQ(fake::CallCount("WaitForSingleObject"), 0);
  EXPECT_TRUE(fake::Current().sleeps.empty());
}

const StartCase StartCases[] = {
    {"PlainPathIsTheWholeCommandLine", "D:\\English\\setup.exe", "D:\\English\\setup.exe"},
    {"PathWithBlankIsQuoted", "D:\\Install Discs\\Sorvel\\English\\setup.exe",
     "\"D:\\Install Discs\\Sorvel\\English\\setup.exe\""},
    {"LongestPathStarts", "C:\\" + std::string(MaxStartPathLength - 3, 'p'),
     "C:\\" + std::string(MaxStartPathLength - 3, 'p')},
    {"LongestPathWithBlankIsQuoted", "C:\\ " + std::string(MaxStartPathLength - 4, 'p'),
     "\"C:\\ " + std::string(MaxStartPathLength - 4, 'p') + "\""},
};

INSTANTIATE_TEST_SUITE_P(Cases, StartSetupProgramTable, testing::ValuesIn(StartCases), CaseName());

TEST_F(InstallerWatch, NothingIsStartedWhenTheStartCannotGo) {
  const std::string tooLong = "C:\\" + std::string(MaxStartPathLength - 2, 'p');
  fake::Current().files.insert(tooLong);
  struct Refusal {
    const char* path;
    bool createProcessFails;
  };
  for (const Refusal refusal : {Refusal{"D:\\Japanese\\setup.exe", false},
                                Refusal{"", false}, Refusal{tooLong.c_str(), false},
                                Refusal{InstallerPath, true}}) {
    fake::Current().createProcessFails = refusal.createProcessFails;
    int stale = 0;
    HANDLE process = &stale;
    EXPECT_EQ(StartSetupProgram(refusal.path, &process), SetupProgramNotStarted) << refusal.path;
    EXPECT_EQ(process, nullptr);
  }
  EXPECT_TRUE(fake::Current().started.empty());
  EXPECT_TRUE(fake::Current().openHandles.empty());
  // Only the start that got past the file check reached CreateProcessA.
  EXPECT_EQ(fake::CallCount("CreateProcessA"), 1);
}

}  // namespace
