#include "launcher/watch/installer_watch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "launcher/watch/installer_processes.h"
#include "launcher/watch/watch_wakes.h"
#include "tests/fake/fake_windows.h"
#include "tests/unit/case_name.h"
#include "tests/unit/watch_run.h"

namespace {

constexpr char InstallerPath[] = "D:\\English\\setup.exe";
// An installer whose path is quoted on its command line.
constexpr char QuotedInstallerPath[] = "D:\\Install Discs\\English\\setup.exe";
constexpr std::int64_t Grace = HandoverGraceMs;

// Starts the installer at a path spelled in UTF-8, with arguments as typed.
SetupStart Start(const std::string& path, const std::string& arguments = "") {
  return StartSetupProgram(fake::Utf16(path).c_str(), fake::Utf16(arguments).c_str());
}

fake::Window Titled(std::int64_t shownAt, std::int64_t goneAt,
                    std::string title = SetupWindowTitle) {
  return fake::TitledWindow(std::move(title), shownAt, goneAt);
}

class InstallerWatch : public testing::Test {
 protected:
  void SetUp() override {
    fake::Reset();
    SetupWindowFound = false;
    fake::Current().files.insert(InstallerPath);
  }

  // Records the titled windows there are, starts the installer at virtual
  // time 0 and watches it, as a run does; returns the virtual time at which
  // the watch gave the launcher back. `resultFrom` gets the id of the
  // process handed back for its exit code where no window came (0: none,
  // the started one stands).
  static std::int64_t WatchUntilDone(DWORD* resultFrom = nullptr,
                                     const std::string& installer = InstallerPath) {
    InstallerPlaces places = {};
    FindInstallerPlaces(fake::Utf16(installer).c_str(), &places);
    const ExistingSetupWindows existing;
    const SetupStart start = Start(installer);
    EXPECT_NE(start.processId, SetupProgramNotStarted);
    const SetupWatch watch = WaitForSetupWindow(start, places, existing);
    if (resultFrom != nullptr) {
      *resultFrom = !watch.windowSeen && watch.resultProcess != nullptr
                        ? GetProcessId(watch.resultProcess)
                        : 0;
    }
    if (watch.resultProcess != nullptr) {
      CloseHandle(watch.resultProcess);
    }
    // The started process stays the caller's, and so does the job.
    if (start.process != nullptr) {
      EXPECT_EQ(CloseHandle(start.process), TRUE);
    }
    if (start.job != nullptr) {
      EXPECT_EQ(CloseHandle(start.job), TRUE);
    }
    return fake::Current().clockMs;
  }
};

// Another program's window: a folder of that name open in File Explorer.
fake::Window Foreign(fake::Window window, DWORD owner = fake::StrangerProcessId) {
  window.ownerProcessId = owner;
  return window;
}

// Programs the installer may start that are not its own.
constexpr char InstalledProgram[] = R"(C:\Program Files\Sorvel\sorvel.exe)";
constexpr char CommandInterpreter[] = R"(C:\Windows\System32\cmd.exe)";
constexpr char WindowsInstaller[] = R"(C:\Windows\System32\msiexec.exe)";

struct Timeline {
  const char* name;
  std::vector<fake::Window> windows;
  std::int64_t installerRunsForMs;
  std::int64_t returnsAtMs;
  // The installer's other processes, by id.
  std::map<DWORD, fake::OtherProcess> processes = {};
  // What else the system does, or can't do.
  void (*arrange)() = [] {};
  // The process handed back for its exit code: 0 for none (the started
  // process's code stands).
  DWORD resultFrom = 0;
  // Where the way of following decides when the end is seen: by snapshots,
  // at this time (0: as returnsAtMs). Only a poll's look sees a process end
  // that can't be opened, and a first look that fails leaves the started
  // process unwaited on.
  std::int64_t bySnapshotsReturnsAtMs = 0;
};

Timeline EndsBySnapshotsAt(std::int64_t atMs, Timeline row) {
  row.bySnapshotsReturnsAtMs = atMs;
  return row;
}

// How the installer's processes are followed: in the job it was started
// in, or by snapshots where it could not join one.
enum class Following { Job, Snapshots };

struct FollowedTimeline {
  Timeline timeline;
  Following following;
};

void PrintTo(const FollowedTimeline& row, std::ostream* out) { *out << row.timeline.name; }

class WaitForSetupWindowTable : public InstallerWatch,
                                public testing::WithParamInterface<FollowedTimeline> {};

TEST_P(WaitForSetupWindowTable, ReturnsWhenTheInstallerIsOver) {
  const Timeline& row = GetParam().timeline;
  fake::Current().windows = row.windows;
  fake::Current().installerRunsForMs = row.installerRunsForMs;
  fake::Current().otherProcesses = row.processes;
  fake::Current().jobAssignmentRefused = GetParam().following == Following::Snapshots;
  row.arrange();
  DWORD resultFrom = 0;
  const bool bySnapshots = GetParam().following == Following::Snapshots;
  EXPECT_EQ(WatchUntilDone(&resultFrom),
            bySnapshots && row.bySnapshotsReturnsAtMs != 0 ? row.bySnapshotsReturnsAtMs : row.returnsAtMs);
  EXPECT_EQ(resultFrom, row.resultFrom);
  EXPECT_FALSE(SetupWindowFound);
  // No wait outlasts a poll, and nothing sleeps but a look's spacing.
  const auto& waits = fake::Current().waits;
  EXPECT_TRUE(std::all_of(waits.begin(), waits.end(), [](DWORD ms) { return ms <= SetupWindowPollMs; }));
  const auto& sleeps = fake::Current().sleeps;
  // (A wait the system refuses leaves the poll's pause to a sleep.)
  const DWORD longestSleep = fake::Current().waitFails ? SetupWindowPollMs : LookSpacingMs;
  EXPECT_TRUE(std::all_of(sleeps.begin(), sleeps.end(), [longestSleep](DWORD ms) { return ms <= longestSleep; }));
  // The processes followed are let go again.
  EXPECT_TRUE(fake::Current().openHandles.empty());
  // The job is used wherever the installer could join it, and only there.
  const bool listed = fake::CallCount("QueryInformationJobObject") != 0;
  const bool snapshotted = fake::CallCount("CreateToolhelp32Snapshot") != 0;
  EXPECT_FALSE(listed && snapshotted);
  if (GetParam().following == Following::Snapshots) {
    EXPECT_FALSE(listed);
  }
}

struct FollowedName {
  std::string operator()(const testing::TestParamInfo<FollowedTimeline>& row) const {
    return std::string(row.param.timeline.name) +
           (row.param.following == Following::Job ? "_InJob" : "_BySnapshots");
  }
};

// Each row under both ways of following.
std::vector<FollowedTimeline> BothWays(const std::vector<Timeline>& rows) {
  std::vector<FollowedTimeline> followed;
  for (const Following way : {Following::Job, Following::Snapshots}) {
    for (const Timeline& row : rows) {
      followed.push_back({row, way});
    }
  }
  return followed;
}

std::vector<FollowedTimeline> OneWay(const std::vector<Timeline>& rows, Following way) {
  std::vector<FollowedTimeline> followed;
  for (const Timeline& row : rows) {
    followed.push_back({row, way});
  }
  return followed;
}

fake::Window Hidden(fake::Window window) {
  window.visible = false;
  return window;
}

fake::Window Unreadable(fake::Window window) {
  window.titleUnreadable = true;
  return window;
}

// The installer asks for elevation: the shell starts it, outside any job.
void ElevatedStart() {
  fake::Current().createProcessFails = true;
  fake::Current().createProcessError = ERROR_ELEVATION_REQUIRED;
}

// Neither the job's list nor a snapshot can be had.
void CannotFollow() {
  fake::Current().jobListFails = true;
  fake::Current().snapshotFails = true;
}

// `count` windows of another program's, open for good, before `last`.
std::vector<fake::Window> ForeignBefore(std::size_t count, const fake::Window& last,
                                        const char* title = SetupWindowTitle) {
  std::vector<fake::Window> windows(count, Foreign(Titled(0, fake::Never, title)));
  windows.push_back(last);
  return windows;
}

constexpr DWORD FirstForeignOwner = 7000;

// `count` windows of as many other programs', standing until `goneAt`,
// before `last`.
std::vector<fake::Window> ForeignOfEachBefore(std::size_t count, std::int64_t goneAt,
                                              const fake::Window& last) {
  std::vector<fake::Window> windows;
  for (std::size_t index = 0; index < count; ++index) {
    windows.push_back(Foreign(Titled(0, goneAt), FirstForeignOwner + static_cast<DWORD>(index)));
  }
  windows.push_back(last);
  return windows;
}

// The programs that own those windows: strangers' processes, running since
// before the start, which the record holds open.
std::map<DWORD, fake::OtherProcess> ForeignOwners(std::size_t count) {
  std::map<DWORD, fake::OtherProcess> owners;
  for (std::size_t index = 0; index < count; ++index) {
    owners[FirstForeignOwner + static_cast<DWORD>(index)] =
        fake::ProcessOf(-1000, fake::Never, 0, fake::StrangerProcessId);
  }
  return owners;
}

// `count` children of the installer, all running at once, each ending a
// millisecond after the one before.
std::map<DWORD, fake::OtherProcess> Children(DWORD count) {
  std::map<DWORD, fake::OtherProcess> children;
  for (DWORD id = 5000; id < 5000 + count; ++id) {
    children[id] = Child(100, 1500 + (id - 5000));
  }
  return children;
}

// `count` copies of the installer, one after the other, each running
// across one poll; the last until `lastEndsAt`.
std::map<DWORD, fake::OtherProcess> SequentialHelpers(DWORD count, std::int64_t lastEndsAt) {
  std::map<DWORD, fake::OtherProcess> helpers;
  for (DWORD index = 0; index < count; ++index) {
    const std::int64_t startsAt = 150 + 200 * std::int64_t{index};
    helpers[5000 + index] = Child(startsAt, index + 1 == count ? lastEndsAt : startsAt + 100);
  }
  return helpers;
}

// `count` children of the installer, all from `startsAt` to `endsAt`.
std::map<DWORD, fake::OtherProcess> RefusingChildren(std::size_t count, std::int64_t startsAt,
                                                     std::int64_t endsAt) {
  std::map<DWORD, fake::OtherProcess> children;
  for (DWORD id = 5000; id < 5000 + count; ++id) {
    children[id] = Child(startsAt, endsAt);
  }
  return children;
}

// `count` children of the installer that can't be opened, from 100 ms to
// 1,100; the last hands over, within a poll, to a child of its own that
// works until 30,050.
std::map<DWORD, fake::OtherProcess> UnopenedChildrenTheLastHandingOver(DWORD count) {
  std::map<DWORD, fake::OtherProcess> children = RefusingChildren(count, 100, 1100);
  children[5000 + count] = Child(1010, 30050, 5000 + count - 1);
  return children;
}

// `count` children of the installer running the installed program for good
// (its services, tray agents and helpers), started at 100; and the
// installer's copy, started after them, working until `copyEndsAt`.
std::map<DWORD, fake::OtherProcess> InstalledProgramsThenACopy(DWORD count,
                                                                std::int64_t copyEndsAt) {
  std::map<DWORD, fake::OtherProcess> processes;
  for (DWORD id = 5000; id < 5000 + count; ++id) {
    processes[id] = Child(100, fake::Never, 0, InstalledProgram);
  }
  processes[5000 + count] = Child(150, copyEndsAt);
  return processes;
}

// A later process that takes the id `formerId` at `startsAt`, under
// `parentId`, running `program` until `endsAt`.
void LaterProcess(DWORD formerId, std::int64_t startsAt, std::int64_t endsAt, DWORD parentId,
                  const char* program) {
  fake::Stranger later;
  later.startsAtTicks = startsAt * 10000;
  later.endsAtMs = endsAt;
  later.parentId = parentId;
  later.program = program;
  fake::Current().strangers[formerId] = later;
}

void EveryProcessRefuses() {
  for (const auto& [id, process] : fake::Current().otherProcesses) {
    fake::Current().processesDenyingAccess.insert(id);
  }
}

// FILETIMEs whose low half wraps round at `atMs`: only their high half
// keeps them in order.
void FileTimesWrapAt(std::int64_t atMs) {
  constexpr std::uint64_t LowHalf = std::uint64_t{1} << 32U;
  const std::uint64_t usual = fake::Current().fileTimeAtZero;
  fake::Current().fileTimeAtZero = (usual / LowHalf + 1) * LowHalf - static_cast<std::uint64_t>(atMs) * 10000;
}

// The wall clock is set back by `byMs` at `atMs`, as a time sync does.
void SetClockBack(std::int64_t atMs, std::int64_t byMs) {
  fake::Current().wallClockSetBackAtMs = atMs;
  fake::Current().wallClockSetBackByMs = byMs;
}

// A titled window that takes the handle of the window at `index`, once that
// one has gone.
fake::Window ReusingHandleOf(int index, fake::Window window) {
  window.reusesHandleOf = index;
  return window;
}

// Polls fall at multiples of 200 ms. A window first seen at poll T is next
// looked for at T + 400, since the pass that saw it still pauses. The fake
// lists no windows but a row's own, so a row with one window also shows that
// an enumeration meeting no window at all reads as "gone". Windows shown at
// 0 stood before the start: another program's. The installer's processes
// end it at the first poll at or after their end; HandOverSettleMs after
// that where others of its tree still run.
const std::vector<Timeline> Timelines = {
    {"AppearsLateAndCloses", {Titled(1000, 3000)}, fake::Never, 3000},
    {"ClosingBetweenPollsIsSeenAtTheNext", {Titled(1000, 3050)}, fake::Never, 3050},
    {"ShownRightAfterTheStart", {Titled(1, 3000)}, fake::Never, 3000},
    // Its going wakes the watch, a look's spacing after the look that saw it.
    {"GoneRightAfterFirstSeenIsSeenGoneAtOnce", {Titled(1000, 1001)}, fake::Never, 1000 + LookSpacingMs},
    {"HiddenWindowCounts", {Hidden(Titled(600, 2000))}, fake::Never, 2000},
    {"SeveralMatchingCountAsOneUntilNoneIsLeft",
     {Titled(1, 1000), Titled(500, 2600), Titled(1, 1800)}, fake::Never, 2600},
    {"ReplacedBySameTitleBetweenPollsKeepsWaiting",
     {Titled(1, 1100), Titled(1100, 2500)}, fake::Never, 2500},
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
    // A window that stood before the start is neither the installer's coming
    // nor its going.
    {"ExistingWindowIsNotTheInstallers",
     {Foreign(Titled(0, fake::Never)), Titled(1000, 3000)}, fake::Never, 3000},
    {"ExistingWindowClosingMeanwhileChangesNothing",
     {Foreign(Titled(0, 2000)), Titled(1000, 3000)}, fake::Never, 3000},
    {"ExistingWindowAloneNeverHoldsTheLauncher", {Foreign(Titled(0, fake::Never))}, 1000, 1000},
    {"ExistingWindowsFillingTheRecordAreAllLeftOut",
     ForeignBefore(ExistingSetupWindowCapacity, Titled(1000, 3000)), fake::Never, 3000},
    // A record of one window per program: each is left out, the last one
    // too. Were one of them taken for the installer's, the launcher would
    // wait for it to close at 5000.
    {"ExistingWindowsOfAsManyProgramsFillingTheRecordAreAllLeftOut",
     ForeignOfEachBefore(ExistingSetupWindowCapacity, 5000, Titled(1000, 3000)), fake::Never,
     3000, ForeignOwners(ExistingSetupWindowCapacity)},
    // Past the record, an existing window of yet another program counts as
    // any other.
    {"ExistingWindowPastTheRecordCounts",
     ForeignBefore(ExistingSetupWindowCapacity, Foreign(Titled(0, 5000), 1001)), 1000, 5000},
    // Only titled windows fill the record: a titled one after many others
    // is still recorded.
    {"OnlyTitledWindowsFillTheRecord",
     ForeignBefore(ExistingSetupWindowCapacity + 1, Foreign(Titled(0, fake::Never), 1001),
                   "Downloads"),
     1000, 1000},
    // File Explorer opening a second folder window of that title during the
    // install.
    {"NewWindowOfAnExistingWindowsProcessIsNotTheInstallers",
     {Foreign(Titled(0, fake::Never)), Foreign(Titled(2000, fake::Never))}, 3000, 3000},
    // The system hands a closed window's handle out again: under it, the
    // installer's window counts.
    {"InstallersWindowUnderAnExistingWindowsOldHandleCounts",
     {Foreign(Titled(0, 500)), ReusingHandleOf(0, Titled(1000, 3000))}, fake::Never, 3000},
    // With no window, the installer's processes are followed to their end.
    {"EndsWithTheInstallerWhenNoWindowCame", {}, 1000, 1000},
    {"EndsWithTheLastProcessOfAHandOver", {}, 300, 3400, {{5000, Child(100, 3400)}}, [] {}, 5000},
    {"HandOverWithALateWindowIsWatched", {Titled(5000, 7000)}, 300, 7000,
     {{5000, Child(100, fake::Never)}}},
    // The fake lists a child before its parent: the next snapshot finds it.
    {"GrandchildIsFollowed", {}, 300, 2600,
     {{5000, Child(100, 1000)}, {5001, Child(150, 2600, 5000)}}, [] {}, 5001},
    {"TableFullOfChildren", {}, 1000, 1562, Children(InstallerProcessCapacity - 1), [] {}, 5062},
    // No grace cuts the installer's own processes short.
    {"CopyWorkingLongAfterTheStartedOneIsWaitedFor", {}, 1000, 61000,
     {{5000, Child(100, 61000)}}, [] {}, 5000},
    // The installed program, shown or windowless (a tray agent), is never
    // waited for: the launcher ends a little after the installer.
    {"InstalledProgramWithAWindowIsNotWaitedFor", {Titled(1900, fake::Never, "Sorvel 3.0")}, 2000,
     2000 + HandOverSettleMs, {{5000, Child(1900, fake::Never, 0, InstalledProgram)}}},
    {"WindowlessAgentIsNotWaitedFor", {}, 2000, 2000 + HandOverSettleMs,
     {{5000, Child(1900, fake::Never, 0, InstalledProgram)}}},
    {"ProgramRunByACopyIsNotWaitedFor", {}, 300, 3400 + HandOverSettleMs,
     {{5000, Child(100, 3400)}, {5001, Child(3300, fake::Never, 5000, InstalledProgram)}}, [] {},
     5000},
    // Without others running, nothing is left to start one: no settling.
    {"ProgramThatEndedFirstLeavesNoSettling", {}, 2000, 2000,
     {{5000, Child(500, 900, 0, InstalledProgram)}}},
    {"WindowsInstallerIsWaitedFor", {}, 300, 5000,
     {{5000, Child(100, 5000, 0, WindowsInstaller)}}, [] {}, 5000},
    {"ProgramOfTheInstallersFolderIsWaitedFor", {}, 300, 5000,
     {{5000, Child(100, 5000, 0, R"(D:\English\bin\engine.exe)")}}, [] {}, 5000},
    // A parent and its child ending in the same clock tick: the child did
    // the parent's work.
    {"ChildEndingWithItsParentGivesTheResult", {}, 2000, 2000, {{5000, Child(100, 2000)}}, [] {},
     5000},
    {"ChildStartedAndEndedWithItsParentGivesTheResult", {}, 2000, 2000, {{5000, Child(0, 2000)}},
     [] {}, 5000},
    // An older process that names the installer's id as its parent got it
    // from an earlier holder of that id.
    {"OlderProcessWithTheInstallersIdAsParentIsNotFollowed", {}, 1000, 1000,
     {{5000, Child(-5000, fake::Never)}}},
    {"IdTakenBetweenListingAndOpenIsNotFollowed", {}, 1000, 1000,
     {{5000, Child(100, fake::Never)}},
     [] { fake::Current().idsTakenBeforeOpen = {5000}; }},
    // Creation times and the clock share one tick: a process that took a
    // listed id in the tick of the listing, running a program that looks
    // like the installer's, is no member.
    {"IdTakenInTheListingsClockTickIsNotFollowed", {}, 1000, 1000,
     {{5000, Child(100, fake::Never)}},
     [] {
       fake::Current().idsTakenInTheSameTick = {5000};
       fake::Current().strangerProgram = R"(C:\Users\user\AppData\Local\Temp\other.exe)";
       fake::Current().jobMembershipUnanswered = true;
     }},
    {"ChildGoneBeforeItIsOpenedIsLeft", {}, 1000, 1000, {{5000, Child(100, fake::Never)}},
     [] { fake::Current().idsGoneBeforeOpen = {5000}; }},
    // A process that refuses to be opened (an elevated tree under another
    // account) is waited for while a look lists it, whatever it runs; its
    // code can't be read, and the last the launcher could read stands.
    EndsBySnapshotsAt(30000, {"ChildRefusingAccessIsWaitedForWhileListed", {}, 1000, 29950,
     {{5000, [] {
        fake::OtherProcess refusing = Child(100, 29950, 0, InstalledProgram);
        refusing.exitCode = 1603;
        return refusing;
      }()}},
     [] { fake::Current().processesDenyingAccess = {5000}; }}),
    {"ProcessesHeldAreWaitedForBesideOneRefusingAccess", {}, 1000, 60000,
     {{5000, Child(100, 60000)}, {5001, Child(200, 30050)}},
     [] { fake::Current().processesDenyingAccess = {5001}; }, 5000},
    // A process whose times can't be read is out of sight: once those held
    // have ended, the launcher looks for a window for the grace, and ends
    // with the code of the last it saw.
    {"ChildWhoseTimesCantBeReadLeavesTheGrace", {}, 1000, 1000 + Grace,
     {{5000, Child(100, fake::Never)}},
     [] { fake::Current().processTimesFailFor = {5000}; }},
    // Where the processes can't be followed, the grace after the started
    // process's end applies.
    {"GivesUpWhenTheInstallerEndedWithoutAWindow", {}, 1000, 1000 + Grace, {}, CannotFollow},
    // The installer's end wakes the watch, whose look fails: the grace runs
    // from then, to the poll after it.
    {"GivesUpBeforeAWindowPastTheGrace", {Titled(Grace + 5000, Grace + 6000)}, 0, 200 + Grace, {},
     CannotFollow},
    {"WindowOnlyBetweenPollsThenGivesUp", {Titled(250, 350)}, 300, 400 + Grace, {},
     CannotFollow},
    {"WindowWithinTheGraceIsWatched", {Titled(Grace - 200, Grace + 1000)}, 0, Grace + 1000, {},
     CannotFollow},
    {"WindowAfterTheInstallerEndedIsStillWatched", {Titled(5000, 7000)}, 500, 7000, {},
     CannotFollow},
    {"UnreadableStartTimeLeavesTheGrace", {}, 1000, 1000 + Grace, {},
     [] { fake::Current().processTimesFail = true; }},
    // A handle the system cannot wait on counts as an ended installer, so it
    // can hold the launcher no longer than the grace.
    {"UnwaitableHandleCountsAsEnded", {}, fake::Never, 200 + Grace, {},
     [] { fake::Current().waitFails = true; }},
    {"UnwaitableHandleStillWatchesTheWindow", {Titled(1000, 3000)}, fake::Never, 3000, {},
     [] { fake::Current().waitFails = true; }},
    // Through the shell, which starts it outside any job of ours: followed
    // by snapshots of the handle it hands over, or given the grace without
    // one.
    {"ElevatedInstallerIsFollowed", {}, 1000, 1000, {},
     [] {
       fake::Current().createProcessFails = true;
       fake::Current().createProcessError = ERROR_ELEVATION_REQUIRED;
     }},
    {"ShellHandedOverNoProcess", {}, fake::Never, 200 + Grace, {},
     [] {
       fake::Current().createProcessFails = true;
       fake::Current().createProcessError = ERROR_ELEVATION_REQUIRED;
       fake::Current().shellGivesNoHandle = true;
     }},
    // An elevated tree of the same user grants the limited right alone (no
    // read up), which is all the launcher asks for.
    {"ElevatedTreeIsFollowedWithTheLimitedRight", {}, 350, 10050, {{5000, Child(100, 10050)}},
     [] {
       ElevatedStart();
       fake::Current().openProcessAccessLimit = SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION;
     },
     5000},
    // Under another account (an elevation that runs as an administrator
    // account of its own) no process of the elevated tree can be opened: each
    // is waited for while a look lists it under its parent, the engine's
    // helper under the engine too.
    {"ElevatedTreeUnderAnotherAccountIsWaitedForWhileListed", {}, 350, 10200,
     {{5000, Child(100, 5050)}, {5001, Child(4000, 10050, 5000)}},
     [] {
       ElevatedStart();
       fake::Current().processesDenyingAccess = {5000, 5001};
     }},
    // Its id passes to a stranger's process, which refuses too: under
    // another parent, it is no longer the one followed.
    {"IdOfAProcessThatCantBeOpenedPassingOnEndsItsWait", {}, 350, 5200,
     {{5000, Child(100, 5050)}},
     [] {
       ElevatedStart();
       fake::Current().processesDenyingAccess = {5000};
       fake::Current().idsPassedOnAtMs = {{5000, 5100}};
     }},
    // A process older than the installer that names the installer's id as
    // its parent's, and can't be opened: the order of the first look's list
    // tells it is no child, and that holds once the installer has ended.
    {"OlderProcessThatCantBeOpenedIsNotWaitedFor", {}, 1000, 1000,
     {{5000, Child(-5000, fake::Never)}},
     [] { fake::Current().processesDenyingAccess = {5000}; }},
    // Wine names a new process's program only once the process has mapped
    // it: a copy that can't be named at first is asked again while it runs,
    // and waited for once it can.
    {"CopyNamedOnlyLaterIsWaitedFor", {}, 1000, 4950,
     {{5000, [] {
        fake::OtherProcess copy = Child(100, 4950);
        copy.programHiddenForMs = 1000;
        return copy;
      }()}},
     [] {}, 5000},
    // A copy started in the clock tick of the look that first finds every
    // waited-for process ended, or seemingly after the look by a clock that
    // lags creation times or was set back: only a second look tells it from
    // a stranger's process that took a listed id, and the launcher takes it
    // rather than end.
    {"CopyStartedInTheLooksClockTickIsWaitedFor", {}, 400, 10050, {{5000, Child(400, 10050)}},
     [] {}, 5000},
    {"CopyStartedUnderALaggingClockIsWaitedFor", {}, 400, 10050, {{5000, Child(390, 10050)}},
     [] { fake::Current().systemClockLagsMs = 30; }, 5000},
    // Its end, stamped by the clock set back, still comes after the
    // installer's.
    {"CopyStartedBeforeTheClockWasSetBackIsWaitedFor", {}, 400, 10050,
     {{5000, Child(400, 10050)}},
     [] {
       fake::Current().wallClockSetBackAtMs = 401;
       fake::Current().wallClockSetBackByMs = 10 * 60 * 1000;
     },
     5000},
    // A clock set back between the installer's start and its copy's dates
    // the copy before its parent: the copy is first listed after its parent
    // was held, so it is the parent's child, whatever the clock says; also
    // where the installer has ended by the first look that lists the copy.
    {"CopyStartedAfterTheClockWasSetBackIsWaitedFor", {}, 2000, 10050,
     {{5000, Child(300, 10050)}}, [] { SetClockBack(250, 1000); }, 5000},
    {"CopyStartedAfterASetBackIsWaitedForOnceTheInstallerHasEnded", {}, 1100, 10050,
     {{5000, Child(1050, 10050)}}, [] { SetClockBack(1020, 5000); }, 5000},
    // Under another account, a child that hands over within one poll: its
    // children are looked for in the look that finds it ended.
    EndsBySnapshotsAt(10200, {"HandOverWithinAPollUnderAnotherAccountIsWaitedFor", {}, 5000, 10050,
     {{5000, Child(100, 1100)}, {5001, Child(1010, 10050, 5000)}},
     [] { fake::Current().processesDenyingAccess = {5000, 5001}; }}),
    // More processes that can't be opened than the table holds: no room
    // ends a wait, those left out stand while listed.
    EndsBySnapshotsAt(60200, {"MoreUnopenedProcessesThanTheTableHoldsAreWaitedFor", {}, 350, 60050,
     RefusingChildren(UnopenedProcessCapacity + 4, 100, 60050),
     [] {
       for (DWORD id = 5000; id < 5000 + UnopenedProcessCapacity + 4; ++id) {
         fake::Current().processesDenyingAccess.insert(id);
       }
     }}),
    // A temporary folder that holds where per-user programs are installed:
    // the local application data (with Programs), or the roaming one.
    {"TemporaryFolderAtTheLocalAppDataTakesInNoProgram", {}, 2000, 2000 + HandOverSettleMs,
     {{5000, Child(1900, fake::Never, 0, R"(C:\Users\user\AppData\Local\Programs\Sorvel\sorvel.exe)")}},
     [] { fake::Current().temporaryFolder = R"(C:\Users\user\AppData\Local\)"; }},
    {"TemporaryFolderAtTheRoamingAppDataTakesInNoProgram", {}, 2000, 2000 + HandOverSettleMs,
     {{5000, Child(1900, fake::Never, 0, R"(C:\Users\user\AppData\Roaming\Sorvel\sorvel.exe)")}},
     [] { fake::Current().temporaryFolder = R"(C:\Users\user\AppData\Roaming\)"; }},
    // A mapped drive's root that maps a folder of a share: a root all the
    // same, whose share form is none.
    {"TemporaryFolderAtAMappedFoldersRootTakesInNoProgram", {}, 2000, 2000 + HandOverSettleMs,
     {{5000, Child(1900, fake::Never, 0, R"(Z:\Apps\Sorvel\sorvel.exe)")}},
     [] {
       fake::Current().remoteDrives = {'Z'};
       fake::Current().driveShares = {{'Z', R"(\\fs1\users\user)"}};
       fake::Current().temporaryFolder = R"(Z:\)";
     }},
    // Two copies seen ended at one poll: the one that ended later did the
    // work, whatever their starts; the end is read when it is seen, and
    // compared whole, across a wrap of the FILETIME's low half too.
    {"EndsSeenAtOnePollGoByTheirEndTimes", {}, 1000, 1150,
     {{5000, Child(100, 1150)}, {5001, Child(150, 1120)}}, [] {}, 5000},
    {"EndsSeenAtOnePollGoByTheirWholeEndTimes", {}, 1000, 1150,
     {{5000, Child(100, 1150)}, {5001, Child(150, 1120)}}, [] { FileTimesWrapAt(1130); }, 5000},
    // As many children that can't be opened as the table holds, the last
    // handing over within a poll: each is followed, and so its child.
    EndsBySnapshotsAt(30200, {"AsManyUnopenedAsTheTableHoldsAreAllFollowed", {}, 350, 30050,
     UnopenedChildrenTheLastHandingOver(UnopenedProcessCapacity), EveryProcessRefuses}),
    // A window that stood before the start, whose owner ends during the
    // install: held open, the owner keeps its id, so the installer's copy
    // that shows the window gets another, and its window counts.
    {"ExistingWindowsOwnerKeepsItsIdFromTheInstallersCopy",
     {Foreign(Titled(0, 500), 7000), Foreign(Titled(1000, 3000), 7000)}, 1500, 3000,
     {{7000, fake::ProcessOf(-1000, 500, 0, fake::StrangerProcessId)}},
     [] {
       fake::Stranger copy;
       copy.startsAtTicks = 800 * 10000;
       copy.endsAtMs = 10050;
       copy.parentId = 4000;
       copy.program = R"(C:\Users\user\AppData\Local\Temp\is-1.tmp\setup.tmp)";
       copy.idWhileHeld = 7001;
       fake::Current().strangers[7000] = copy;
     }},
    // The installer ends after its copy, both seen ended at one poll: the
    // later end gives the result, the installer's own.
    {"InstallerEndingAfterItsCopyAtOnePollGivesTheResult", {}, 1180, 1180,
     {{5000, Child(100, 1150)}}},
    // A titled window of a process outside the tree, shown after the start
    // (a folder window opened during the install): only windows that stood
    // before the start are left out, so it counts.
    {"WindowOfAProcessOutsideTheTreeShownAfterTheStartCounts",
     {Foreign(Titled(2000, 3000), 7000)}, 2500, 3000,
     {{7000, fake::ProcessOf(-1000, fake::Never, 0, fake::StrangerProcessId)}}},
    // The installed program's processes fill the table beside the
    // installer: its copy, left out for want of room, stands while listed,
    // and the launcher ends a second after it (the others still run), with
    // the code of the last process it could read.
    {"CopyWithoutRoomBesideTheInstalledProgramStandsWhileListed", {}, 1000, 5000 + HandOverSettleMs,
     InstalledProgramsThenACopy(InstallerProcessCapacity - 1, 5000)},
};

INSTANTIATE_TEST_SUITE_P(Cases, WaitForSetupWindowTable, testing::ValuesIn(BothWays(Timelines)),
                         FollowedName());

// What only a job sees: every process of the tree, however short its life.
const std::vector<Timeline> JobTimelines = {
    // `cmd /c start` hands over to a copy in the temporary folder and ends
    // between two polls.
    {"HandOverThroughAShortLivedMiddle", {}, 1000, 4000,
     {{5000, Child(300, 350, 0, CommandInterpreter)}, {5001, Child(320, 4000, 5000)}}, [] {},
     5001},
    {"WindowOfACopyBehindAShortLivedMiddleIsWatched", {Titled(2000, 5000)}, 1000, 5000,
     {{5000, Child(300, 350, 0, CommandInterpreter)}, {5001, Child(320, fake::Never, 5000)}}},
    // The middle is still running when the installer ends: it starts the
    // copy within the settling.
    {"MiddleStillStartingTheCopyIsWaitedOut", {}, 1000, 4000,
     {{5000, Child(900, 1300, 0, CommandInterpreter)}, {5001, Child(1250, 4000, 5000)}}, [] {},
     5001},
    // A program that leaves the job is the program's own business.
    {"ProcessLeavingTheJobIsNotFollowed", {}, 1000, 1000,
     {{5000, [] {
        fake::OtherProcess leaving = Child(100, fake::Never);
        leaving.leavesTheJob = true;
        return leaving;
      }()}}},
    // More processes run at once than the list has room for: those listed
    // are waited for, and the rest once there is room; none is out of sight
    // for good, so no grace follows.
    // Each end wakes the launcher: once all it holds have ended (1562) the
    // one left out has room and is taken; its end, a millisecond later,
    // wakes the look a spacing after that one, and gives the code.
    {"MoreProcessesThanTheListHoldsAreNoGrace", {}, 1000, 1562 + LookSpacingMs,
     Children(InstallerProcessCapacity), [] {}, 5063},
    {"ProcessOutOfSightIsTakenOnceThereIsRoom", {}, 1000, 3000,
     [] {
       std::map<DWORD, fake::OtherProcess> children = Children(InstallerProcessCapacity);
       children[5000].endsAtMs = 500;
       children[5063].endsAtMs = 3000;
       return children;
     }(),
     [] {}, 5063},
    // As under Wine: the job can't say who is its member, and the clock the
    // list is dated by lags behind creation times. A copy started just
    // before the list seems to have started after it: it is asked about
    // again at the next poll, and the launcher does not end meanwhile.
    {"MemberSeemingToStartAfterTheListIsAskedAboutAgain", {}, 195, 3000,
     {{5000, Child(190, 3000)}},
     [] {
       fake::Current().jobMembershipUnanswered = true;
       fake::Current().systemClockLagsMs = 20;
     },
     5000},
    {"FailingListGivesUpOnTheJob", {}, 1000, 1000 + Grace, {},
     [] { fake::Current().jobListFails = true; }},
    // Where the job can't say, a member seemingly started after the list (a
    // clock set back) is taken once a second list names it again.
    {"MemberUnderASetBackClockIsTakenByASecondList", {}, 400, 10050, {{5000, Child(400, 10050)}},
     [] {
       fake::Current().jobMembershipUnanswered = true;
       fake::Current().wallClockSetBackAtMs = 401;
       fake::Current().wallClockSetBackByMs = 10 * 60 * 1000;
     },
     5000},
    // The job answers that the process holding a listed id at the last poll
    // is no member: the launcher ends at that poll.
    {"StrangerHoldingAListedIdAtTheLastPollEndsItThere", {}, 1000, 1000,
     {{5000, Child(900, fake::Never)}}, [] { fake::Current().idsTakenBeforeOpen = {5000}; }},
    // Where the job can't say, a stranger that took a copy's id before the
    // open, under a clock set back between the list and its start, is no
    // member: only a second list could say it was.
    {"StrangerTakingAListedIdUnderAClockSetBackIsNoMember", {}, 1000, 1000,
     {{5000, Child(150, fake::Never)}},
     [] {
       fake::Current().jobMembershipUnanswered = true;
       fake::Current().idsTakenBeforeOpen = {5000};
       fake::Current().strangerProgram = R"(C:\Users\user\AppData\Local\Temp\other\setup.exe)";
       SetClockBack(201, 10 * 60 * 1000);
     }},
    // The job answers for a member that ends between the open and a second
    // list: it was started in the list's clock tick, so only the job's
    // answer can tell it from a stranger's process.
    {"MembershipDecidesForAMemberEndingWithinTheLook", {}, 150, 1000,
     {{5000, Child(100, 1000, 0, CommandInterpreter)}, {5001, Child(200, fake::Never, 5000)}},
     [] { fake::Current().callEvents = {{"IsProcessInJob", 2, [] { fake::EndNow(5001); }}}; },
     5001},
    // A stranger's process that took a listed id right after the list and
    // ended before the second is no member: the clock read before the list
    // dates it after the list.
    {"StrangerTakingAListedIdAfterTheListIsNoMember", {}, 150, 150,
     {{5000, Child(100, fake::Never)}},
     [] {
       fake::Current().jobMembershipUnanswered = true;
       fake::Current().callCostTicks = 1;
       fake::Current().strangerProgram = R"(C:\Users\user\AppData\Local\Temp\other\setup.exe)";
       fake::Current().callEvents = {
           {"QueryInformationJobObject", 2, [] { fake::PassIdToStrangerNow(5000); }},
           {"OpenProcess", 1, [] { fake::Current().strangers[5000].endsAtMs = fake::Current().clockMs; }}};
     }},
    // cmd /c start, listed with the copy it started, ends before the launcher
    // opens it: the job vouches for the copy all the same.
    {"CopyOfAMiddleGoneBeforeItIsOpenedIsWaitedFor", {}, 1000, 5000,
     {{5000, Child(900, fake::Never, 0, CommandInterpreter)}, {5001, Child(950, 5000, 5000)}},
     [] {
       // The count at each poll; the list at 200, and again at 1000.
       fake::Current().callEvents = {{"QueryInformationJobObject", 7, [] {
         fake::EndNow(5000);
         fake::Current().idsGoneBeforeOpen = {5000};
       }}};
     },
     5001},
    // A hundred helpers over the install, a few at a time: the table lets the
    // ended ones go, and still holds the last, which outlives the installer.
    {"ManyShortLivedHelpersNeverFillTheTable", {}, 21000, 25050, SequentialHelpers(100, 25050),
     [] {}, 5099},
};

INSTANTIATE_TEST_SUITE_P(InJob, WaitForSetupWindowTable,
                         testing::ValuesIn(OneWay(JobTimelines, Following::Job)), FollowedName());

// What snapshots can't do: they see a process only if it runs when one is
// taken, and each holds a table of every process found.
const std::vector<Timeline> SnapshotTimelines = {
    {"ShortLivedMiddleHidesTheCopy", {}, 1000, 1000,
     {{5000, Child(300, 350, 0, CommandInterpreter)}, {5001, Child(320, 4000, 5000)}}},
    // More processes than the table holds: the one left out stands while
    // listed, and no grace follows.
    {"TableOverflowLeavesNoGrace", {}, 1000, 1600, Children(InstallerProcessCapacity), [] {},
     5062},
    // A middle that only a second snapshot confirms (a clock that lags) has
    // its child looked for in the same look: the copy it started, gone
    // before the next, still makes its own child the installer's.
    {"ChildOfAProcessASecondSnapshotConfirmedIsFoundAtOnce", {}, 9768, 20050,
     {{5000, Child(8997, 14962, 0, CommandInterpreter)},
      {5001, Child(8997, 9253, 5000)},
      {5002, Child(9200, 20050, 5001)}},
     [] { fake::Current().systemClockLagsMs = 44; }, 5002},
    // Older namesakes past the room to remember them: once the installer has
    // ended, a process naming it is judged by its start, read when its end
    // was seen (Wine dated the installer later than it was at first).
    {"ParentsStartIsReadAgainWhereTheOrderCantTell", {}, 150, 10050,
     [] {
       std::map<DWORD, fake::OtherProcess> processes = RefusingChildren(OlderNamesakeCapacity + 1, -5000, fake::Never);
       processes[4100] = Child(100, 10050);
       return processes;
     }(),
     [] { fake::Current().installerMisdatedForMs = 150; }, 4100},
    // A middle with more older namesakes than can be remembered, dated late
    // by Wine when it was found, ends just before the look that finds its
    // child: the child is judged by the middle's start, read again then,
    // and taken before it hands over and ends.
    {"MiddlesStartIsReadAgainWhenItsChildIsJudgedByIt", {}, fake::Never, 20050,
     [] {
       std::map<DWORD, fake::OtherProcess> processes;
       for (DWORD id = 6000; id <= 6000 + OlderNamesakeCapacity; ++id) {
         processes[id] = Child(50, fake::Never, 5100, InstalledProgram);
       }
       processes[5100] = Child(100, fake::Never, 0, CommandInterpreter);
       processes[5100].misdatedForMs = 1000;
       processes[5101] = Child(1050, 2100, 5100);
       processes[5102] = Child(2050, 20050, 5101);
       return processes;
     }(),
     [] {
       fake::Current().installerRunsForMs = 10010;
       // Right after the clock's reading before the third snapshot.
       fake::Current().callEvents = {{"GetSystemTimeAsFileTime", 3, [] { fake::EndNow(5100); }}};
     },
     5102},
    // An older namesake that ends is let go: the id, handed out again to a
    // child of the installer, names the child.
    {"OlderNamesakeNoLongerListedIsLetGo", {}, 2100, 10050, {{5000, Child(-5000, 500)}},
     [] {
       fake::Stranger child;
       child.startsAtTicks = 2050 * 10000;
       child.endsAtMs = 10050;
       child.parentId = 4000;
       child.program = R"(C:\Users\user\AppData\Local\Temp\is-2.tmp\setup.tmp)";
       fake::Current().strangers[5000] = child;
     },
     5000},
    // Two copies ending in the same tick, found in one snapshot newest first:
    // the later started did the work.
    {"SiblingsEndingTogetherGoToTheLaterStart", {}, 1000, 2050,
     {{5000, Child(100, 2050)}, {5001, Child(150, 2050)}},
     [] { fake::Current().snapshotsListNewestFirst = true; }, 5001},
    // The installed program ends after the installer: its code is never the
    // result.
    {"InstalledProgramEndingLastNeverGivesTheResult", {}, 1000, 1500,
     {{5000, Child(500, 1500, 0, InstalledProgram)}}},
    // The middle still runs when the installer ends, and starts the copy
    // within the second the launcher looks on: found by the snapshot after
    // the middle has ended, under its id, which the launcher holds.
    {"MiddleStillStartingTheCopyIsWaitedOut", {}, 1000, 4000,
     {{5000, Child(900, 1300, 0, CommandInterpreter)}, {5001, Child(1250, 4000, 5000)}}, [] {},
     5001},
    // As many older namesakes of the installer as can be remembered, younger
    // than it by a clock set back before the start: every one is remembered,
    // and none is taken for a child once the installer has ended.
    {"AsManyOlderNamesakesAsCanBeRememberedUnderAClockSetBack", {}, 1000, 1000,
     RefusingChildren(OlderNamesakeCapacity, -5000, fake::Never),
     [] { SetClockBack(-100, 10000); }},
    // A middle is let go once it has ended: its id, passed on to a stranger's
    // process, brings no child of the stranger's into the tree, though that
    // child runs from a temporary folder.
    {"LetGoMiddlesIdPassingToAStrangerBringsNoChild", {}, 8000, 8000,
     {{5000, Child(100, 1000, 0, CommandInterpreter)}},
     [] {
       LaterProcess(5000, 3500, fake::Never, fake::StrangerProcessId, R"(C:\Windows\explorer.exe)");
       fake::Current().strangers[5000].idWhileHeld = 5900;
       LaterProcess(5001, 4000, fake::Never, 5000,
                    R"(C:\Users\user\AppData\Local\Temp\other\setup.exe)");
     }},
};

INSTANTIATE_TEST_SUITE_P(BySnapshots, WaitForSetupWindowTable,
                         testing::ValuesIn(OneWay(SnapshotTimelines, Following::Snapshots)),
                         FollowedName());

// The installer's own folder under another name than the launcher's: the
// engine it hands over to, in that folder, is waited for all the same.
TEST_F(InstallerWatch, TheInstallersFolderIsKnownUnderEveryName) {
  struct Row {
    const char* name;
    std::string installer;
    std::string engine;
    void (*arrange)();
  };
  const Row rows[] = {
      // From a mapped drive, the shell is handed the share's form, and the
      // elevated tree runs from there.
      {"elevated from a mapped drive", R"(Z:\Sorvel\English\setup.exe)",
       R"(\\fs1\media\Sorvel\English\bin\engine.exe)",
       [] {
         ElevatedStart();
         fake::Current().remoteDrives = {'Z'};
         fake::Current().driveShares = {{'Z', R"(\\fs1\media)"}};
       }},
      // A launcher started by its verbatim path knows itself by it, the
      // system names the engine plainly.
      {"a verbatim launcher's path", R"(\\?\D:\English\setup.exe)", R"(D:\English\bin\engine.exe)",
       [] {}},
  };
  for (const Row& row : rows) {
    for (const Following way : {Following::Job, Following::Snapshots}) {
      SetUp();
      fake::Current().files.insert(row.installer);
      fake::Current().installerRunsForMs = 350;
      fake::Current().jobAssignmentRefused = way == Following::Snapshots;
      fake::OtherProcess engine = Child(100, 10050, 0, row.engine);
      engine.exitCode = 1603;
      fake::Current().otherProcesses = {{5000, engine}};
      row.arrange();
      DWORD resultFrom = 0;
      EXPECT_EQ(WatchUntilDone(&resultFrom, row.installer), 10050) << row.name;
      EXPECT_EQ(resultFrom, 5000U) << row.name;
    }
  }
}

// A launcher on a drive that subst made knows the installer's folder by
// the folder the drive stands for, as the system names a program: an
// engine the installer starts from its folder is waited for, and gives the
// code.
TEST_F(InstallerWatch, AnEngineSeenThroughASubstDriveIsWaitedFor) {
  const std::string installer = R"(S:\English\setup.exe)";
  for (const Following way : {Following::Job, Following::Snapshots}) {
    SetUp();
    fake::Current().files.insert(installer);
    fake::Current().substDrives = {{'S', R"(C:\Media)"}};
    fake::Current().installerRunsForMs = 350;
    fake::Current().jobAssignmentRefused = way == Following::Snapshots;
    fake::Current().otherProcesses = {
        {5000, Child(100, 10050, 0, R"(C:\Media\English\bin\engine.exe)")}};
    DWORD resultFrom = 0;
    EXPECT_EQ(WatchUntilDone(&resultFrom, installer), 10050);
    EXPECT_EQ(resultFrom, 5000U);
  }
}

// Processes are followed only while no window has come: a wizard left open
// for a minute costs the title polls alone. The job's count of processes is
// read at the start and once a second until the window, its list only when
// the count has grown (here once, at the start, for the installer itself);
// a snapshot at the start and once a second.
TEST_F(InstallerWatch, NoLookAtTheProcessesOnceTheWindowIsSeen) {
  for (const Following way : {Following::Job, Following::Snapshots}) {
    SetUp();
    fake::Current().jobAssignmentRefused = way == Following::Snapshots;
    fake::Current().windows = {Titled(1000, 61000)};
    EXPECT_EQ(WatchUntilDone(), 61000);
    EXPECT_EQ(fake::CallCount("QueryInformationJobObject"), way == Following::Job ? 3 : 0);
    EXPECT_EQ(fake::Current().jobLists.size(), way == Following::Job ? 1U : 0U);
    // At the start and at 1000, just before the poll that saw it.
    EXPECT_EQ(fake::CallCount("CreateToolhelp32Snapshot"), way == Following::Job ? 0 : 2);
  }
}

// The list is read again at a look whenever another process has joined,
// and at every look where the count can't be had.
TEST_F(InstallerWatch, TheJobsListIsReadWhenAProcessHasJoined) {
  for (const bool counted : {true, false}) {
    SetUp();
    fake::Current().jobCountFails = !counted;
    fake::Current().installerRunsForMs = 1000;
    fake::Current().otherProcesses = {{5000, Child(450, 650)}, {5001, Child(850, 2100, 5000)}};
    EXPECT_EQ(WatchUntilDone(), 2100);
    // Looks at the start, at the installer's end at 1000 (both children
    // joined by then), a second later, and at the last child's end at 2100.
    EXPECT_EQ(fake::Current().jobLists.size(), counted ? 2U : 4U) << counted;
  }
}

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
  // The launcher's own arguments, handed on as typed.
  std::string arguments = {};
};

void PrintTo(const StartCase& row, std::ostream* out) { *out << row.name; }

class StartSetupProgramTable : public InstallerWatch,
                               public testing::WithParamInterface<StartCase> {};

TEST_P(StartSetupProgramTable, StartsTheInstallerWithoutWaiting) {
  const std::string& path = GetParam().path;
  fake::Current().files.insert(path);
  const SetupStart start = Start(path, GetParam().arguments);

  ASSERT_EQ(fake::Current().started.size(), 1U);
  const fake::StartedProcess& started = fake::Current().started[0];
  EXPECT_EQ(start.processId, started.processId);
  EXPECT_EQ(start.process, started.process);
  EXPECT_EQ(start.error, 0U);
  EXPECT_EQ(started.applicationName, path);
  EXPECT_EQ(started.commandLine, GetParam().commandLine);
  EXPECT_TRUE(started.processHandleInheritable);
  EXPECT_TRUE(started.threadHandleInheritable);
  EXPECT_EQ(started.inheritHandles, TRUE);
  EXPECT_TRUE(started.environmentInherited);
  EXPECT_TRUE(started.currentDirectoryInherited);
  // Suspended until it has joined a job of the launcher's, which limits
  // nothing and lets a program that needs a job of its own leave.
  EXPECT_EQ(started.creationFlags, static_cast<DWORD>(CREATE_SUSPENDED));
  EXPECT_TRUE(started.joinedWhileSuspended);
  EXPECT_TRUE(started.resumed);
  EXPECT_EQ(fake::Current().jobLimitFlags, std::vector<DWORD>{JOB_OBJECT_LIMIT_BREAKAWAY_OK});
  EXPECT_NE(start.job, nullptr);
  EXPECT_EQ(fake::Current().openHandles.count(start.job), 1U);
  EXPECT_EQ(started.startupInfo.cb, sizeof(STARTUPINFOW));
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
    {"PolishFolder", "C:\\Users\\Michał\\English\\setup.exe",
     "C:\\Users\\Michał\\English\\setup.exe"},
    {"FolderBeyondTheBasicPlaneWithBlank", "C:\\📦 Box\\English\\setup.exe",
     "\"C:\\📦 Box\\English\\setup.exe\""},
    // 📦 takes two of the limit's units.
    {"LongestPathCountsUnits", "C:\\📦" + std::string(MaxStartPathLength - 5, 'p'),
     "C:\\📦" + std::string(MaxStartPathLength - 5, 'p')},
    {"ArgumentsFollowAfterOneBlank", "D:\\English\\setup.exe", "D:\\English\\setup.exe /S",
     "/S"},
    {"ArgumentsFollowAQuotedPath", "D:\\Install Discs\\English\\setup.exe",
     R"("D:\Install Discs\English\setup.exe" INSTALLDIR="C:\a  b" /qn)",
     R"(INSTALLDIR="C:\a  b" /qn)"},
    {"NonAsciiArguments", "D:\\English\\setup.exe", "D:\\English\\setup.exe /LOG=\"C:\\Дмитрий\\x\"",
     "/LOG=\"C:\\Дмитрий\\x\""},
    // The system's limit, its NUL included, exactly; the quotes around a
    // path with a blank count.
    {"LongestCommandLine", "D:\\English\\setup.exe",
     "D:\\English\\setup.exe " + std::string(CommandLineBufferUnits - 22, 'a'),
     std::string(CommandLineBufferUnits - 22, 'a')},
    {"LongestCommandLineWithAQuotedPath", QuotedInstallerPath,
     "\"" + std::string(QuotedInstallerPath) + "\" " +
         std::string(CommandLineBufferUnits - sizeof QuotedInstallerPath - 3, 'a'),
     std::string(CommandLineBufferUnits - sizeof QuotedInstallerPath - 3, 'a')},
};

INSTANTIATE_TEST_SUITE_P(Cases, StartSetupProgramTable, testing::ValuesIn(StartCases), CaseName());

// Each refusal names its reason as the system's error code.
TEST_F(InstallerWatch, NothingIsStartedWhenTheStartCannotGo) {
  const std::string tooLong = "C:\\" + std::string(MaxStartPathLength - 2, 'p');
  const std::string tooLongInUnits = "C:\\📦" + std::string(MaxStartPathLength - 4, 'p');
  fake::Current().files = {InstallerPath, QuotedInstallerPath, tooLong, tooLongInUnits};
  fake::Current().missingFileError = ERROR_PATH_NOT_FOUND;
  struct Refusal {
    const char* name;
    std::string path;
    bool createProcessFails;
    DWORD error;
    std::string arguments = {};
  };
  // One unit past the system's limit: refused whole, never cut (nor written
  // one unit past the buffer).
  const std::string overlong(CommandLineBufferUnits - 21, 'a');
  const std::string overlongBesideQuotes(CommandLineBufferUnits - sizeof QuotedInstallerPath - 2, 'a');
  const Refusal refusals[] = {
      {"no file there", "D:\\Japanese\\setup.exe", false, ERROR_PATH_NOT_FOUND},
      {"empty path", "", false, ERROR_BAD_PATHNAME},
      {"one unit too long", tooLong, false, ERROR_FILENAME_EXCED_RANGE},
      {"too long in units, not characters", tooLongInUnits, false, ERROR_FILENAME_EXCED_RANGE},
      {"start failed", InstallerPath, true, ERROR_ACCESS_DENIED},
      {"command line one unit too long", InstallerPath, false, ERROR_FILENAME_EXCED_RANGE, overlong},
      {"command line one unit too long with its quotes", QuotedInstallerPath, false,
       ERROR_FILENAME_EXCED_RANGE, overlongBesideQuotes},
  };
  fake::Current().createProcessError = ERROR_ACCESS_DENIED;
  for (const Refusal& refusal : refusals) {
    fake::Current().createProcessFails = refusal.createProcessFails;
    const SetupStart start = Start(refusal.path, refusal.arguments);
    EXPECT_EQ(start.processId, SetupProgramNotStarted) << refusal.name;
    EXPECT_EQ(start.process, nullptr) << refusal.name;
    EXPECT_EQ(start.error, refusal.error) << refusal.name;
  }
  EXPECT_TRUE(fake::Current().started.empty());
  EXPECT_TRUE(fake::Current().openHandles.empty());
  // Only the start that got past the file check reached CreateProcessW.
  EXPECT_EQ(fake::CallCount("CreateProcessW"), 1);
}

// Where the installer can't join a job, it runs without one, and the
// launcher follows it by snapshots; a first thread that can't be resumed
// never ran, and is a failed start.
TEST_F(InstallerWatch, AStartTheJobCantTakeRunsWithoutIt) {
  struct Refusal {
    const char* name;
    void (*arrange)();
    bool starts;
  };
  const Refusal refusals[] = {
      {"no job can be made", [] { fake::Current().jobCreationFails = true; }, true},
      {"the job takes no limits", [] { fake::Current().jobLimitsRefused = true; }, true},
      {"the installer can't join", [] { fake::Current().jobAssignmentRefused = true; }, true},
      {"the installer can't be resumed", [] { fake::Current().resumeFails = true; }, false},
  };
  for (const Refusal& refusal : refusals) {
    SetUp();
    refusal.arrange();
    const SetupStart start = Start(InstallerPath);
    EXPECT_EQ(start.job, nullptr) << refusal.name;
    ASSERT_EQ(fake::Current().started.size(), 1U) << refusal.name;
    EXPECT_EQ(fake::Current().started[0].resumed, refusal.starts) << refusal.name;
    EXPECT_EQ(start.processId != SetupProgramNotStarted, refusal.starts) << refusal.name;
    EXPECT_EQ(start.error, refusal.starts ? 0U : ERROR_ACCESS_DENIED) << refusal.name;
    EXPECT_EQ(fake::Current().terminations.size(), refusal.starts ? 0U : 1U) << refusal.name;
    if (start.process != nullptr) {
      CloseHandle(start.process);
    }
    // No job is left open, and no handle of a process that never ran.
    EXPECT_TRUE(fake::Current().openHandles.empty()) << refusal.name;
  }
}

// A failure the system leaves without a code still fails with one.
TEST_F(InstallerWatch, AFailureWithoutACodeStillHasOne) {
  fake::Current().createProcessFails = true;
  fake::Current().createProcessError = 0;
  EXPECT_EQ(Start(InstallerPath).error, UnnamedStartFailure);
}

struct ElevationCase {
  const char* name;
  DWORD createProcessError;
  DWORD shellStartError;
  bool asksTheShell;
  bool starts;
  DWORD error;
};

void PrintTo(const ElevationCase& row, std::ostream* out) { *out << row.name; }

class StartWhenCreateProcessFails : public InstallerWatch,
                                    public testing::WithParamInterface<ElevationCase> {};

// Only an installer that needs elevation goes to the shell's prompt, and only
// with what CreateProcessW would have had: the same file, no parameters, the
// launcher's current folder, a process handle to watch.
TEST_P(StartWhenCreateProcessFails, AsksForElevationOnlyWhenItIsRequired) {
  const ElevationCase& row = GetParam();
  fake::Current().createProcessFails = true;
  fake::Current().createProcessError = row.createProcessError;
  fake::Current().shellStartError = row.shellStartError;
  const SetupStart result = Start(InstallerPath);
  EXPECT_EQ(result.error, row.error);

  const auto& shellStarts = fake::Current().shellStarts;
  ASSERT_EQ(shellStarts.size(), row.asksTheShell ? 1U : 0U);
  if (row.asksTheShell) {
    const fake::ShellStart& start = shellStarts[0];
    EXPECT_EQ(start.verb, "runas");
    EXPECT_EQ(start.file, InstallerPath);
    EXPECT_FALSE(start.hasParameters);
    EXPECT_TRUE(start.hasDirectory);
    EXPECT_EQ(start.directory, fake::Current().currentFolder);
    EXPECT_NE(start.mask & SEE_MASK_NOCLOSEPROCESS, 0U);
    EXPECT_EQ(start.owner, nullptr);
    EXPECT_TRUE(start.comReady);
    EXPECT_EQ(fake::Current().comInitialized, 0);
    // shell32 comes from the system folder, never from beside the launcher.
    ASSERT_FALSE(fake::Current().libraryLoads.empty());
    for (const fake::LibraryLoad& load : fake::Current().libraryLoads) {
      EXPECT_EQ(load.flags, LOAD_LIBRARY_SEARCH_SYSTEM32) << load.file;
    }
    EXPECT_EQ(fake::Current().libraryLoads[0].file, "C:\\Windows\\system32\\shell32.dll");
  } else {
    EXPECT_TRUE(fake::Current().libraryLoads.empty());
  }
  if (row.starts) {
    EXPECT_EQ(result.processId, SetupProgramIdUnknown);
    ASSERT_EQ(fake::Current().started.size(), 1U);
    EXPECT_EQ(result.process, fake::Current().started[0].process);
  } else {
    EXPECT_EQ(result.processId, SetupProgramNotStarted);
    EXPECT_EQ(result.process, nullptr);
    EXPECT_TRUE(fake::Current().started.empty());
  }
}

const ElevationCase ElevationCases[] = {
    {"ElevationRequiredGoesToTheShell", ERROR_ELEVATION_REQUIRED, 0, true, true, 0},
    {"DeclinedPromptStartsNothing", ERROR_ELEVATION_REQUIRED, ERROR_CANCELLED, true, false,
     ERROR_CANCELLED},
    {"FailedShellStartStartsNothing", ERROR_ELEVATION_REQUIRED, ERROR_FILE_NOT_FOUND, true, false,
     ERROR_FILE_NOT_FOUND},
    {"MissingFileDoesNotAsk", ERROR_FILE_NOT_FOUND, 0, false, false, ERROR_FILE_NOT_FOUND},
    {"AccessDeniedDoesNotAsk", ERROR_ACCESS_DENIED, 0, false, false, ERROR_ACCESS_DENIED},
    {"NotAProgramDoesNotAsk", ERROR_BAD_EXE_FORMAT, 0, false, false, ERROR_BAD_EXE_FORMAT},
};

INSTANTIATE_TEST_SUITE_P(Cases, StartWhenCreateProcessFails, testing::ValuesIn(ElevationCases),
                         CaseName());

TEST_F(InstallerWatch, ElevatedInstallerIsWatchedToItsWindowsClose) {
  fake::Current().createProcessFails = true;
  fake::Current().createProcessError = ERROR_ELEVATION_REQUIRED;
  fake::Current().windows = {Titled(1000, 3000)};
  EXPECT_EQ(WatchUntilDone(), 3000);
  // The watch waited on the shell's handle, not some other, for its end: a
  // wait on a handle that isn't the system's fails, and the launcher
  // sleeps instead.
  const std::vector<DWORD>& handleCounts = fake::Current().waitHandleCounts;
  EXPECT_TRUE(std::any_of(handleCounts.begin(), handleCounts.end(), [](DWORD count) { return count != 0; }));
  EXPECT_TRUE(fake::Current().sleeps.empty());
  ASSERT_EQ(fake::Current().started.size(), 1U);
}

// The shell's start gets the same arguments as CreateProcessW would have.
TEST_F(InstallerWatch, ElevatedStartHandsOnTheArguments) {
  fake::Current().createProcessFails = true;
  fake::Current().createProcessError = ERROR_ELEVATION_REQUIRED;
  EXPECT_NE(Start(InstallerPath, R"(/S /D="C:\Program Files\Sorvel")").processId,
            SetupProgramNotStarted);
  ASSERT_EQ(fake::Current().shellStarts.size(), 1U);
  EXPECT_TRUE(fake::Current().shellStarts[0].hasParameters);
  EXPECT_EQ(fake::Current().shellStarts[0].parameters, R"(/S /D="C:\Program Files\Sorvel")");
  EXPECT_EQ(fake::Current().shellStarts[0].file, InstallerPath);
}

// What the shell's start can lack without the start failing.
TEST_F(InstallerWatch, ElevatedStartCopesWithWhatTheSystemLacks) {
  struct Lack {
    const char* name;
    void (*arrange)();
    bool starts;
    bool hasDirectory;
    bool hasHandle;
  };
  const Lack lacks[] = {
      {"COM cannot be set up", [] { fake::Current().comInitializeResult = -1; }, true, true, true},
      {"current folder longer than the buffer",
       [] { fake::Current().currentFolder = "C:\\" + std::string(2000, 'f'); }, true, false, true},
      {"shell hands over no process", [] { fake::Current().shellGivesNoHandle = true; }, true, true,
       false},
      {"shell32 cannot be loaded", [] { fake::Current().unloadableLibraries = {"shell32.dll"}; },
       false, false, false},
      {"shell32 lacks the call", [] { fake::Current().missingCalls = {"ShellExecuteExW"}; }, false,
       false, false},
  };
  for (const Lack& lack : lacks) {
    SetUp();
    fake::Current().createProcessFails = true;
    fake::Current().createProcessError = ERROR_ELEVATION_REQUIRED;
    lack.arrange();
    const SetupStart start = Start(InstallerPath);
    EXPECT_EQ(start.processId != SetupProgramNotStarted, lack.starts) << lack.name;
    // Without the shell's start, the elevation is still what's missing.
    EXPECT_EQ(start.error, lack.starts ? 0U : ERROR_ELEVATION_REQUIRED) << lack.name;
    EXPECT_EQ(start.process != nullptr, lack.hasHandle) << lack.name;
    EXPECT_EQ(fake::Current().comInitialized, 0) << lack.name;
    if (lack.starts) {
      ASSERT_EQ(fake::Current().shellStarts.size(), 1U) << lack.name;
      EXPECT_EQ(fake::Current().shellStarts[0].hasDirectory, lack.hasDirectory) << lack.name;
    }
  }
}

// An elevated session has no mapped drive letters: for the "runas" start
// only, a path on a remote drive goes to the shell in its UNC form, and a
// path that can't be converted as it is.
struct MappedDriveCase {
  const char* name;
  std::string installer;
  std::string currentFolder;
  std::set<char> remoteDrives;
  std::map<char, std::string> shares;
  std::string file;
  std::string directory;
  bool loadsTheNetworkLibrary;
};

void PrintTo(const MappedDriveCase& row, std::ostream* out) { *out << row.name; }

class ElevatedStartFromAMappedDrive : public InstallerWatch,
                                      public testing::WithParamInterface<MappedDriveCase> {};

TEST_P(ElevatedStartFromAMappedDrive, HandsTheShellPathsTheElevatedSessionCanReach) {
  const MappedDriveCase& row = GetParam();
  fake::Current().files.insert(row.installer);
  fake::Current().currentFolder = row.currentFolder;
  fake::Current().remoteDrives = row.remoteDrives;
  fake::Current().driveShares = row.shares;
  fake::Current().createProcessFails = true;
  fake::Current().createProcessError = ERROR_ELEVATION_REQUIRED;

  EXPECT_NE(Start(row.installer).processId, SetupProgramNotStarted);
  ASSERT_EQ(fake::Current().shellStarts.size(), 1U);
  EXPECT_EQ(fake::Current().shellStarts[0].file, row.file);
  EXPECT_EQ(fake::Current().shellStarts[0].directory, row.directory);
  bool networkLoaded = false;
  for (const fake::LibraryLoad& load : fake::Current().libraryLoads) {
    if (load.file == "C:\\Windows\\system32\\mpr.dll") {
      networkLoaded = true;
      EXPECT_EQ(load.flags, LOAD_LIBRARY_SEARCH_SYSTEM32);
    }
  }
  EXPECT_EQ(networkLoaded, row.loadsTheNetworkLibrary);
}

const MappedDriveCase MappedDriveCases[] = {
    {"RemoteDriveGoesAsUnc", "Z:\\Sorvel\\English\\setup.exe", "Z:\\Sorvel", {'Z'},
     {{'Z', "\\\\fs1\\media"}}, "\\\\fs1\\media\\Sorvel\\English\\setup.exe",
     "\\\\fs1\\media\\Sorvel", true},
    {"OnlyTheRemoteOneOfTwoIsConverted", "Z:\\Sorvel\\English\\setup.exe",
     "C:\\Users\\Michał", {'Z'}, {{'Z', "\\\\fs1\\media"}},
     "\\\\fs1\\media\\Sorvel\\English\\setup.exe", "C:\\Users\\Michał", true},
    {"LocalDriveIsKept", "D:\\English\\setup.exe", "D:\\", {'Z'},
     {{'Z', "\\\\fs1\\media"}}, "D:\\English\\setup.exe", "D:\\", false},
    {"FailedConversionKeepsThePath", "Z:\\Sorvel\\English\\setup.exe", "Z:\\Sorvel", {'Z'},
     {}, "Z:\\Sorvel\\English\\setup.exe", "Z:\\Sorvel", true},
    // The share's name makes the folder longer than the launcher's buffer
    // for it: its UNC form still goes whole.
    {"LongFolderGoesAsUncPastItsBuffer", "Z:\\Sorvel\\English\\setup.exe",
     "Z:\\" + std::string(1015, 'f'), {'Z'}, {{'Z', "\\\\fs1\\media"}},
     "\\\\fs1\\media\\Sorvel\\English\\setup.exe", "\\\\fs1\\media\\" + std::string(1015, 'f'),
     true},
    // Started by its verbatim path: the shell gets the share's verbatim
    // form, which the elevated session can reach.
    {"VerbatimPathOnARemoteDriveGoesAsVerbatimUnc", "\\\\?\\Z:\\Sorvel\\English\\setup.exe",
     "Z:\\Sorvel", {'Z'}, {{'Z', "\\\\fs1\\media"}},
     "\\\\?\\UNC\\fs1\\media\\Sorvel\\English\\setup.exe", "\\\\fs1\\media\\Sorvel", true},
    {"VerbatimPathOnALocalDriveIsKept", "\\\\?\\D:\\English\\setup.exe", "D:\\", {'Z'},
     {{'Z', "\\\\fs1\\media"}}, "\\\\?\\D:\\English\\setup.exe", "D:\\", false},
    {"UncPathIsKept", "\\\\fs1\\media\\English\\setup.exe", "\\\\fs1\\media", {'Z'},
     {{'Z', "\\\\fs1\\media"}}, "\\\\fs1\\media\\English\\setup.exe",
     "\\\\fs1\\media", false},
};

INSTANTIATE_TEST_SUITE_P(Cases, ElevatedStartFromAMappedDrive, testing::ValuesIn(MappedDriveCases),
                         CaseName());

// Only the elevated start needs the UNC form: a direct start keeps the
// mapped drive, which the user's own session has.
TEST_F(InstallerWatch, ADirectStartKeepsTheMappedDrive) {
  fake::Current().files.insert("Z:\\Sorvel\\English\\setup.exe");
  fake::Current().remoteDrives = {'Z'};
  fake::Current().driveShares = {{'Z', "\\\\fs1\\media"}};
  Start("Z:\\Sorvel\\English\\setup.exe");
  ASSERT_EQ(fake::Current().started.size(), 1U);
  EXPECT_EQ(fake::Current().started[0].applicationName, "Z:\\Sorvel\\English\\setup.exe");
  EXPECT_EQ(fake::CallCount("WNetGetUniversalNameW"), 0);
}

}  // namespace
