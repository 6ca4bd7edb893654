// A stranger's probes of the watch, from what docs/launcher.md promises
// ("What the launcher follows", "What wakes the launcher"), for what a real
// machine gives: a wall clock that steps, ids that strangers take, hand-overs
// among processes that can't be opened, odd temporary folders, paths near
// their bounds; and the newest behaviours: looks once a second while the
// processes waited for run, programs judged by name once, the job's port
// tied only once a member that can't be opened stands, and a window whose
// coming only a poll sees.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "launcher/watch/installer_watch.h"
#include "launcher/watch/setup_window.h"
#include "launcher/watch/watch_wakes.h"
#include "tests/fake/fake_windows.h"
#include "tests/unit/watch_run.h"

namespace {

constexpr char InstallerPath[] = R"(D:\English\setup.exe)";
constexpr char CommandInterpreter[] = R"(C:\Windows\System32\cmd.exe)";
constexpr char InstalledProgram[] = R"(C:\Program Files\Sorvel\sorvel.exe)";
constexpr char CopyInTheTemporaryFolder[] = R"(C:\Users\user\AppData\Local\Temp\is-2.tmp\setup.tmp)";
constexpr std::int64_t Never = fake::Never;
constexpr std::int64_t Hour = 3600LL * 1000;
constexpr std::int64_t TicksPerMs = 10000;
// The result is not judged (the docs leave it open).
constexpr DWORD AnyResult = 0xFFFFFFFFU;

enum class Way : std::uint8_t { Job, Snapshots };

struct Band {
  std::int64_t earliest;
  std::int64_t latest;
};

constexpr Band At(std::int64_t atMs) { return {atMs, atMs}; }
// Within the look spacing of an event at `atMs`.
constexpr Band Spaced(std::int64_t atMs) { return {atMs, atMs + LookSpacingMs}; }
// From an event at `atMs` to the poll after it.
constexpr Band ByThePoll(std::int64_t atMs) {
  return {atMs, (atMs / SetupWindowPollMs + 1) * SetupWindowPollMs};
}

struct ProbeRow {
  // The rows name what they judge beyond the end and the code only where
  // they judge it.
  ProbeRow(const char* rowName, std::int64_t runsForMs, std::map<DWORD, fake::OtherProcess> rowProcesses,
           std::vector<fake::Window> rowWindows, std::function<void()> rowArrange, Band jobBand,
           Band snapshotsBand, DWORD rowResultFrom, bool rowWindowSeen = false,
           std::function<void(Way)> rowCheck = {}, const char* rowInstaller = nullptr)
      : name(rowName),
        installerRunsForMs(runsForMs),
        processes(std::move(rowProcesses)),
        windows(std::move(rowWindows)),
        arrange(std::move(rowArrange)),
        inJob(jobBand),
        bySnapshots(snapshotsBand),
        resultFrom(rowResultFrom),
        windowSeen(rowWindowSeen),
        check(std::move(rowCheck)),
        installer(rowInstaller) {}

  const char* name;
  std::int64_t installerRunsForMs;
  std::map<DWORD, fake::OtherProcess> processes;
  std::vector<fake::Window> windows;
  std::function<void()> arrange;
  Band inJob;
  Band bySnapshots;
  // The process whose code is passed on: 0 where no window came and the
  // started one's stands; the window's owner where one came.
  DWORD resultFrom;
  bool windowSeen;
  // What else the row judges once the run is over.
  std::function<void(Way)> check;
  // The installer's path (nullptr: InstallerPath).
  const char* installer;
};

struct FollowedProbe {
  ProbeRow row;
  Way way;
};

void PrintTo(const FollowedProbe& followed, std::ostream* out) { *out << followed.row.name; }

struct ProbeName {
  std::string operator()(const testing::TestParamInfo<FollowedProbe>& row) const {
    return std::string(row.param.row.name) + (row.param.way == Way::Job ? "_InJob" : "_BySnapshots");
  }
};

std::vector<FollowedProbe> BothWays(const std::vector<ProbeRow>& rows) {
  std::vector<FollowedProbe> followed;
  for (const Way way : {Way::Job, Way::Snapshots}) {
    for (const ProbeRow& row : rows) {
      followed.push_back({row, way});
    }
  }
  return followed;
}

class StrangerProbe : public testing::TestWithParam<FollowedProbe> {};

TEST_P(StrangerProbe, EndsInItsBandWithTheRightCode) {
  const FollowedProbe& followed = GetParam();
  const ProbeRow& row = followed.row;
  fake::Reset();
  SetupWindowFound = false;
  const std::string installer = row.installer != nullptr ? row.installer : InstallerPath;
  fake::Current().files.insert(installer);
  fake::Current().installerRunsForMs = row.installerRunsForMs;
  fake::Current().otherProcesses = row.processes;
  fake::Current().windows = row.windows;
  fake::Current().jobAssignmentRefused = followed.way == Way::Snapshots;
  if (row.arrange) {
    row.arrange();
  }
  const WatchedRun run = WatchInstallerRunWhole(installer.c_str());
  const Band band = followed.way == Way::Job ? row.inJob : row.bySnapshots;
  EXPECT_GE(fake::Current().clockMs, band.earliest);
  EXPECT_LE(fake::Current().clockMs, band.latest);
  EXPECT_EQ(run.windowSeen, row.windowSeen);
  if (row.resultFrom != AnyResult) {
    EXPECT_EQ(run.resultFrom, row.resultFrom);
  }
  if (row.check) {
    row.check(followed.way);
  }
  EXPECT_TRUE(fake::Current().openHandles.empty());
  EXPECT_EQ(fake::CallCount("HeapAlloc"), 0);
}

fake::OtherProcess Named(std::int64_t startsAt, std::int64_t endsAt, const std::string& program,
                         DWORD parent = 0) {
  return Child(startsAt, endsAt, parent, program);
}

fake::OtherProcess NamedLate(fake::OtherProcess process, std::int64_t hiddenForMs) {
  process.programHiddenForMs = hiddenForMs;
  return process;
}

fake::Window Titled(std::int64_t shownAt, std::int64_t goneAt, DWORD owner = 0) {
  fake::Window window = fake::TitledWindow(SetupWindowTitle, shownAt, goneAt);
  window.ownerProcessId = owner;
  return window;
}

// The wall clock steps by `byMs` (back where positive) at `atMs`.
std::function<void()> WallClockStepsAt(std::int64_t atMs, std::int64_t byMs) {
  return [atMs, byMs] {
    fake::Current().wallClockSetBackAtMs = atMs;
    fake::Current().wallClockSetBackByMs = byMs;
  };
}

std::function<void()> Refusing(const std::vector<DWORD>& ids, const std::function<void()>& more = {}) {
  return [ids, more] {
    for (const DWORD id : ids) {
      fake::Current().processesDenyingAccess.insert(id);
    }
    if (more) {
      more();
    }
  };
}

// A stranger's process that takes `formerId` once that one has ended,
// starting at `startsAt` under Explorer and running `program` for ever;
// the system gives it `idWhileHeld` while the launcher holds the former.
std::function<void()> StrangerTakes(DWORD formerId, std::int64_t startsAt, const char* program,
                                    const std::function<void()>& more = {}) {
  return [formerId, startsAt, program, more] {
    fake::Stranger later;
    later.startsAtTicks = startsAt * TicksPerMs;
    later.parentId = fake::StrangerProcessId;
    later.program = program;
    later.idWhileHeld = 6100;
    fake::Current().strangers[formerId] = later;
    if (more) {
      more();
    }
  };
}

// ---- A wall clock that steps, before, during and after a hand-over.

std::vector<ProbeRow> ClockRows() {
  const std::map<DWORD, fake::OtherProcess> handOver = {{5000, Child(250, 5050)}};
  return {
      // Promise: the clock never decides which process is the installer's,
      // nor which ended last where the ends were seen at different polls.
      {"ClockBackBeforeTheHandOver", 300, handOver, {}, WallClockStepsAt(200, Hour), At(5050), At(5050), 5000},
      {"ClockForwardBeforeTheHandOver", 300, handOver, {}, WallClockStepsAt(200, -Hour), At(5050), At(5050),
       5000},
      {"ClockBackAsTheCopyStarts", 300, handOver, {}, WallClockStepsAt(250, Hour), At(5050), At(5050), 5000},
      {"ClockForwardAsTheCopyStarts", 300, handOver, {}, WallClockStepsAt(250, -Hour), At(5050), At(5050),
       5000},
      {"ClockBackAsTheInstallerEnds", 300, handOver, {}, WallClockStepsAt(300, Hour), At(5050), At(5050), 5000},
      {"ClockBackAfterTheHandOver", 300, handOver, {}, WallClockStepsAt(2500, Hour), At(5050), At(5050), 5000},
      {"ClockForwardAfterTheHandOver", 300, handOver, {}, WallClockStepsAt(2500, -Hour), At(5050), At(5050),
       5000},
      // Promise: the copy ends after the installer was seen ended at an
      // earlier look; a clock set back between the two ends doesn't turn
      // them round.
      {"ClockBackBetweenTwoEndsAtLooksApart", 2050, {{5000, Child(250, 3050)}}, {}, WallClockStepsAt(2500, Hour),
       At(3050), At(3050), 5000},
      // Promise: a hand-over via cmd /c start whose clock steps in the middle.
      {"ClockBackWithinACmdStartHandOver", 300,
       {{5000, Named(250, 320, CommandInterpreter)}, {5001, Child(310, 6050, 5000)}}, {},
       WallClockStepsAt(315, Hour), At(6050), At(6050), 5001},
  };
}

INSTANTIATE_TEST_SUITE_P(Clock, StrangerProbe, testing::ValuesIn(BothWays(ClockRows())), ProbeName());

// ---- Ids reused by strangers, and hand-overs among processes that can't be opened.

std::vector<ProbeRow> IdRows() {
  return {
      // Promise: a stranger's process that takes an ended copy's id is no
      // process of the tree, even running a program from a waited place.
      {"StrangerTakesTheCopysIdRunningATemporaryCopy", 300, {{5000, Child(250, 3050)}}, {},
       StrangerTakes(5000, 3051, CopyInTheTemporaryFolder), Spaced(3050), Spaced(3050), 5000},
      {"StrangerTakesTheCopysIdRunningTheInstaller", 300, {{5000, Child(250, 3050)}}, {},
       StrangerTakes(5000, 3051, InstallerPath), Spaced(3050), Spaced(3050), 5000},
      // Promise: a copy's id passing to a stranger at the copy's end leaves
      // the copy's code, at its end.
      {"CopysIdPassesOnAtItsEnd", 300, {{5000, Child(250, 3050)}}, {},
       [] { fake::Current().idsPassedOnAtMs[5000] = 3050; }, Spaced(3050), Spaced(3050), 5000},
      // Promise: a process that can't be opened hands over to another that
      // can't, within a poll: waited for while listed; installer's code.
      {"UnopenedHandsOverToUnopened", 300, {{5000, Child(250, 3050)}, {5001, Child(3040, 6050, 5000)}}, {},
       Refusing({5000, 5001}), Spaced(6050), ByThePoll(6050), 0},
      // Promise: ... to one that can be opened, in the temporary folder:
      // waited for, its code.
      {"UnopenedHandsOverToACopy", 300, {{5000, Child(250, 3050)}, {5001, Child(3040, 6050, 5000)}}, {},
       Refusing({5000}), Spaced(6050), Spaced(6050), 5001},
      // Promise: ... and ends a millisecond after its child started, before
      // any look: its children are looked for in the look that finds it
      // ended.
      {"UnopenedHandsOverAndEndsAtOnce", 300, {{5000, Child(250, 3002)}, {5001, Child(3001, 6050, 5000)}}, {},
       Refusing({5000}), Spaced(6050), Spaced(6050), 5001},
      // Promise: a chain of three that can't be opened, each handing over
      // between looks, ends at the poll after the last.
      {"ChainOfUnopened", 300,
       {{5000, Child(250, 2050)}, {5001, Child(2040, 4050, 5000)}, {5002, Child(4040, 7050, 5001)}}, {},
       Refusing({5000, 5001, 5002}), Spaced(7050), ByThePoll(7050), 0},
      // Promise: an unopened member whose id passes on as it ends: the
      // stranger that takes it is no member.
      {"UnopenedsIdPassesToAStranger", 300, {{5000, Child(250, 3050)}}, {},
       Refusing({5000}, [] { fake::Current().idsPassedOnAtMs[5000] = 3050; }), Spaced(3050), ByThePoll(3050),
       0},
  };
}

INSTANTIATE_TEST_SUITE_P(Ids, StrangerProbe, testing::ValuesIn(BothWays(IdRows())), ProbeName());

// ---- Odd temporary folders, and paths near their bounds.

std::function<void()> TemporaryFolder(const std::string& folder, const std::function<void()>& more = {}) {
  return [folder, more] {
    fake::Current().temporaryFolder = folder;
    if (more) {
      more();
    }
  };
}

// The installer at 259 UTF-16 units, the longest a start takes.
const std::string& LongestInstaller() {
  static const std::string path = "D:\\" + std::string(238, 'a') + "\\English\\setup.exe";
  return path;
}

const std::string& DeepInTheLongestInstallersFolder() {
  static const std::string path =
      "D:\\" + std::string(238, 'a') + "\\English\\" + std::string(200, 'b') + "\\" + std::string(200, 'c') +
      "\\engine.exe";
  return path;
}

std::vector<ProbeRow> FolderRows() {
  // A copy the installer hands over to at 250, working to 5050.
  const auto copyAt = [](const std::string& program) {
    return std::map<DWORD, fake::OtherProcess>{{5000, Named(250, 5050, program)}};
  };
  return {
      // Promise: TMP at a drive's root takes in nothing: the copy is
      // followed, not waited for; the settle's second after the installer.
      {"TemporaryFolderAtADrivesRoot", 300, copyAt(R"(C:\nsq1234.tmp\setup.exe)"), {},
       TemporaryFolder(R"(C:\)"), At(1400), At(1400), 0},
      // Promise: TMP and TEMP unset: the profile takes in nothing.
      {"TemporaryFolderIsTheProfile", 300, copyAt(R"(C:\Users\user\nsq1234.tmp\setup.exe)"), {},
       TemporaryFolder(R"(C:\Users\user\)"), At(1400), At(1400), 0},
      // Promise: an ordinary folder at a drive's top still counts.
      {"TemporaryFolderAtADrivesTop", 300, copyAt(R"(C:\Temp\nsq1234.tmp\setup.exe)"), {},
       TemporaryFolder(R"(C:\Temp\)"), At(5050), At(5050), 5000},
      // Promise: a whole name: Temp never takes in Temp2.
      {"TemporaryFolderTakesInNoNamesake", 300, copyAt(R"(C:\Temp2\setup.exe)"), {}, TemporaryFolder(R"(C:\Temp\)"),
       At(1400), At(1400), 0},
      // Promise: in any case.
      {"TemporaryFolderInAnotherCase", 300, copyAt(R"(C:\USERS\USER\APPDATA\LOCAL\TEMP\is-1.tmp\setup.tmp)"), {},
       {}, At(5050), At(5050), 5000},
      // Promise: a subst drive counts as the folder it stands for.
      {"TemporaryFolderOnASubstDrive", 300, copyAt(R"(C:\Scratch\Temp\is-1.tmp\setup.tmp)"), {},
       TemporaryFolder(R"(T:\Temp\)", [] { fake::Current().substDrives = {{'T', R"(C:\Scratch)"}}; }),
       At(5050), At(5050), 5000},
      // Promise: a temporary folder in 8.3 form is compared in its long form.
      {"TemporaryFolderInItsShortForm", 300, copyAt(R"(C:\Users\longusername\AppData\Local\Temp\is-1.tmp\s.tmp)"),
       {},
       TemporaryFolder(R"(C:\Users\LONGUS~1\AppData\Local\Temp\)",
                       [] {
                         fake::Current().longPaths = {
                             {R"(C:\Users\LONGUS~1)", R"(C:\Users\longusername)"}};
                         fake::Current().files.insert(R"(C:\Users\LONGUS~1)");
                       }),
       At(5050), At(5050), 5000},
      // Promise: the installer's path may be 259 units; a program deep in
      // its folder, longer than that, is compared whole and waited for.
      {"LongestInstallerWithADeepEngine", 300, copyAt(DeepInTheLongestInstallersFolder()), {},
       [] { fake::Current().modulePath = "D:\\" + std::string(238, 'a') + "\\setup.exe"; }, At(5050), At(5050),
       5000, false, {}, LongestInstaller().c_str()},
      // Promise: a program beside the longest installer's folder, sharing
      // its name's start, is not in it.
      {"LongestInstallersFolderTakesInNoNamesake", 300,
       copyAt("D:\\" + std::string(238, 'a') + "\\English2\\engine.exe"), {},
       [] { fake::Current().modulePath = "D:\\" + std::string(238, 'a') + "\\setup.exe"; }, At(1400), At(1400),
       0, false, {}, LongestInstaller().c_str()},
  };
}

INSTANTIATE_TEST_SUITE_P(Folders, StrangerProbe, testing::ValuesIn(BothWays(FolderRows())), ProbeName());

// ---- Looks once a second while the processes waited for run.

// The looks at the tree: snapshots taken, or the job's count read.
std::size_t Looks(Way way) {
  return way == Way::Snapshots ? fake::Current().snapshots.size()
                               : static_cast<std::size_t>(fake::CallCount("QueryInformationJobObject"));
}

// At most `most` looks in the run, and at least `least`.
std::function<void(Way)> LooksBetween(std::size_t least, std::size_t most) {
  return [least, most](Way way) {
    EXPECT_GE(Looks(way), least);
    EXPECT_LE(Looks(way), most);
  };
}

std::vector<ProbeRow> LookRows() {
  return {
      // Promise: one look at once, then once a second while the installer
      // runs (10 s: about 11 looks, not 50), then the one its end brings.
      {"TenSecondsOfInstallerCostTenLooks", 10050, {}, {}, {}, Spaced(10050), Spaced(10050), 0, false,
       LooksBetween(10, 14)},
      // Promise: the same while a copy works, the installer long gone.
      {"TenSecondsOfCopyCostTenLooks", 300, {{5000, Child(250, 10050)}}, {}, {}, Spaced(10050), Spaced(10050),
       5000, false, LooksBetween(10, 15)},
      // Promise: once those waited for end, a look at every poll of the
      // settling second (the installed program runs on): about five more.
      {"SettleLooksAtEveryPoll", 10050, {{5000, Named(250, Never, InstalledProgram)}}, {}, {}, {11050, 11200},
       {11050, 11200}, 0, false, LooksBetween(14, 20)},
      // Promise: a hand-over between the looks of a second is listed by the
      // look the installer's end brings.
      {"HandOverBetweenLooksIsFoundAtTheEnd", 1500, {{5000, Child(1450, 9050)}}, {}, {}, Spaced(9050),
       Spaced(9050), 5000},
      // Promise: what starts and ends while the installer's own processes
      // run can't end the wait; a short copy between looks is not seen.
      {"ShortCopyBetweenLooksCantEndTheWait", 5050, {{5000, Child(1100, 1300)}}, {}, {}, Spaced(5050),
       Spaced(5050), 0},
      // Promise: in a job, a middle that starts and ends between looks is
      // not seen, but what it starts is; snapshots can't see either.
      {"MiddleBetweenLooksHandsOver", 1500,
       {{5000, Named(1100, 1490, CommandInterpreter)}, {5001, Child(1480, 9050, 5000)}}, {}, {}, Spaced(9050),
       Spaced(1500), AnyResult},
      // Promise: a copy named late (Wine) while looks come once a second:
      // asked again at every poll, waited for from the poll that names it.
      {"CopyNamedLateBetweenLooks", 300, {{5000, NamedLate(Child(250, 10050), 600)}}, {}, {}, Spaced(10050),
       Spaced(10050), 5000},
  };
}

INSTANTIATE_TEST_SUITE_P(Looks, StrangerProbe, testing::ValuesIn(BothWays(LookRows())), ProbeName());

// ---- Programs judged by their name once.

constexpr char EngineInTheInstallersFolder[] = R"(D:\English\engine\setup.exe)";
constexpr char NamesakeInstalled[] = R"(C:\Program Files\Sorvel\setup.exe)";

std::vector<ProbeRow> JudgedRows() {
  return {
      // Promise: the name judged is the whole name: a program of the same
      // file name in the installer's folder and one installed are not
      // confused, in either order.
      {"InstallersFolderThenInstalledNamesake", 300,
       {{5000, Named(250, 5050, EngineInTheInstallersFolder)}, {5001, Named(260, Never, NamesakeInstalled)}}, {},
       {}, {6050, 6200}, {6050, 6200}, 5000},
      {"InstalledThenInstallersFolderNamesake", 300,
       {{5000, Named(250, Never, NamesakeInstalled)}, {5001, Named(260, 5050, EngineInTheInstallersFolder)}}, {},
       {}, {6050, 6200}, {6050, 6200}, 5001},
      // Promise: the same program run again after it was judged is judged
      // alike (a helper the installer runs over and over).
      {"SameCopyRunTwice", 300,
       {{5000, Named(250, 2050, CopyInTheTemporaryFolder)}, {5001, Named(2040, 6050, CopyInTheTemporaryFolder)}},
       {}, {}, Spaced(6050), Spaced(6050), 5001},
      {"SameInstalledProgramRunTwiceAfterACopy", 300,
       {{5000, Named(250, 2050, InstalledProgram)},
        {5001, Named(260, 4050, CopyInTheTemporaryFolder)},
        {5002, Named(3000, Never, InstalledProgram)}},
       {}, {}, {5050, 5200}, {5050, 5200}, 5001},
      // Promise: past the four names remembered, a copy is still judged
      // right.
      {"FiveNamesThenTheFirstAgain", 300,
       {{5000, Named(250, 6000, CopyInTheTemporaryFolder)},
        {5001, Named(700, Never, R"(C:\Program Files\A\a.exe)")},
        {5002, Named(1700, Never, R"(C:\Program Files\B\b.exe)")},
        {5003, Named(2700, Never, R"(C:\Program Files\C\c.exe)")},
        {5004, Named(3700, Never, R"(C:\Program Files\D\d.exe)")},
        {5005, Named(4700, 8050, CopyInTheTemporaryFolder)}},
       {}, {}, {9050, 9200}, {9050, 9200}, 5005},
      // Promise: a name that can't be read yet is not judged: the same
      // program readable in another process, and then in this one.
      {"UnreadableYetThenSameNameReadable", 300,
       {{5000, NamedLate(Named(250, 8050, CopyInTheTemporaryFolder), 900)},
        {5001, Named(260, 3050, CopyInTheTemporaryFolder)}},
       {}, {}, Spaced(8050), Spaced(8050), 5000},
      // Promise: a name never readable is never waited for, even beside
      // a readable copy of the same place.
      {"NeverReadableBesideACopy", 300,
       {{5000, Named(250, 9050, CopyInTheTemporaryFolder)}, {5001, Named(260, 3050, CopyInTheTemporaryFolder)}},
       {}, [] { fake::Current().otherProcesses[5000].programUnreadable = true; }, {4050, 4200}, {4050, 4200},
       5001},
  };
}

INSTANTIATE_TEST_SUITE_P(Judged, StrangerProbe, testing::ValuesIn(BothWays(JudgedRows())), ProbeName());

// ---- The job's port, tied once a member that can't be opened stands.

std::function<void(Way)> NoJobMessageTaken() {
  return [](Way) { EXPECT_TRUE(fake::Current().jobMessagesTaken.empty()); };
}

std::vector<ProbeRow> PortRows() {
  return {
      // Promise: no member that can't be opened: no port, nothing taken; the
      // held copy's end wakes.
      {"NoUnopenedNoPort", 300, {{5000, Child(250, 5050)}}, {}, {}, At(5050), At(5050), 5000, false,
       NoJobMessageTaken()},
      // Promise: a held copy hands over to a member that can't be opened
      // between looks and ends: its end wakes the look that finds the
      // member, the port is tied then, and the member's end wakes.
      {"CopyEndsAsItHandsOverToUnopened", 300, {{5000, Child(250, 1950)}, {5001, Child(1900, 7050, 5000)}}, {},
       Refusing({5001}), Spaced(7050), ByThePoll(7050), 5000},
      // Promise: a member that can't be opened starts only after the
      // installer's end, handed over to by a held copy: the tie comes then,
      // its end wakes.
      {"UnopenedLateFromACopy", 300, {{5000, Child(250, 4050)}, {5001, Child(4040, 8050, 5000)}}, {},
       Refusing({5001}), Spaced(8050), ByThePoll(8050), 5000},
      // Promise: 150 short helpers end before the tie: the port gathers
      // none of them, and the member's end still wakes.
      {"HelpersBeforeTheTie", 3500,
       [] {
         std::map<DWORD, fake::OtherProcess> processes;
         for (DWORD index = 0; index < 150; ++index) {
           processes[5000 + index] = Named(100 + 10 * index, 110 + 10 * index, CommandInterpreter);
         }
         processes[5999] = Child(3000, 7050);
         return processes;
       }(),
       {}, Refusing({5999}), Spaced(7050), ByThePoll(7050), 0},
  };
}

INSTANTIATE_TEST_SUITE_P(Port, StrangerProbe, testing::ValuesIn(BothWays(PortRows())), ProbeName());

// ---- The window's coming: the poll's alone.

std::vector<ProbeRow> WindowRows() {
  return {
      // Promise: a splash standing only between polls, seen at the wake of
      // the installer's end, is not the window: the copy is waited for.
      {"SplashAtTheInstallersEnd", 1202, {{5000, Child(1100, 9050)}}, {Titled(1201, 1204)}, {}, Spaced(9050),
       Spaced(9050), 5000},
      // Promise: a splash between polls at a held helper's end while the
      // installer runs on.
      {"SplashAtAHelpersEnd", 6050, {{5000, Named(1100, 1202, CommandInterpreter)}}, {Titled(1201, 1204)}, {}, Spaced(6050),
       Spaced(6050), 0, false, {}},
      // Promise: the window shown just after a poll, as the copy it hands
      // over to ends: seen at the next poll; its going ends the wait.
      {"WindowShownAsAWaitedCopyEnds", 300,
       {{5000, Child(250, 1202)}, {5001, Child(1100, Never, 5000)}},
       {Titled(1201, 3050, 5001)}, {}, At(3050), At(3050), 5001, true},
      // Promise: a window of the title while no poll has seen it, its
      // process ending: the wait ends with the processes.
      {"WindowGoneBeforeAnyPoll", 1210, {}, {Titled(1201, 1209)}, {}, Spaced(1210), Spaced(1210), 0},
  };
}

INSTANTIATE_TEST_SUITE_P(Window, StrangerProbe, testing::ValuesIn(BothWays(WindowRows())), ProbeName());

}  // namespace
