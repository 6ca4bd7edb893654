// Situations a real machine gives, each stated as docs/launcher.md promises
// the launcher meets it: clock steps, ids handed out again, trees that can't
// be opened, many processes at once, odd temporary folders, paths near their
// bounds, looks that fail. Where the docs leave the outcome to a clock, a row
// allows each outcome a reading could give and says so.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "launcher/installer_start.h"
#include "launcher/setup_launcher.h"
#include "launcher/watch/installer_places.h"
#include "launcher/watch/installer_watch.h"
#include "launcher/watch/process_access.h"
#include "launcher/watch/process_table.h"
#include "launcher/watch/setup_window.h"
#include "launcher/watch/tree_by_snapshots.h"
#include "launcher/watch/watch_wakes.h"
#include "tests/fake/fake_windows.h"
#include "tests/unit/watch_run.h"
#include "tests/unit/case_name.h"

namespace {

constexpr char InstallerPath[] = R"(D:\English\setup.exe)";
constexpr char CommandInterpreter[] = R"(C:\Windows\System32\cmd.exe)";
constexpr char InstalledProgram[] = R"(C:\Program Files\Sorvel\sorvel.exe)";
constexpr char CopyInTheTemporaryFolder[] =
    R"(C:\Users\user\AppData\Local\Temp\is-2.tmp\setup.tmp)";
constexpr char OtherProgramInTheTemporaryFolder[] =
    R"(C:\Users\user\AppData\Local\Temp\other\setup.exe)";
constexpr std::int64_t TicksPerMs = 10000;
constexpr std::int64_t Never = fake::Never;
constexpr std::int64_t Grace = HandoverGraceMs;
constexpr std::int64_t Settle = HandOverSettleMs;
constexpr std::int64_t Hour = 60LL * 60 * 1000;
constexpr std::int64_t Years = 25LL * 365 * 24 * Hour;
// The id the fake gives the process the launcher starts.
constexpr DWORD StartedId = 4000;
// A row's result not judged: the docs leave it open.
constexpr DWORD AnyResult = 0xFFFFFFFFU;
// A row's result from the later process that took this id (whichever id
// the system gave it: the launcher's hold on the former may have kept it).
constexpr DWORD LaterOfFlag = 0x80000000U;
constexpr DWORD LaterOf(DWORD former) { return former | LaterOfFlag; }

enum class Way { Both, Job, Snapshots };

struct Probe {
  const char* name;
  Way way;
  std::int64_t installerRunsForMs;
  std::map<DWORD, fake::OtherProcess> processes;
  void (*arrange)();
  // When the watch gives the launcher back, and the process handed back for
  // its exit code (0: none, the started one's code stands).
  std::int64_t returnsAtMs;
  DWORD resultFrom;
  // Where the docs leave the moment open: the latest it may end (0: it
  // ends at returnsAtMs exactly).
  std::int64_t latestMs = 0;
  // Woken at events, the earliest it may end where that is more than a
  // poll sooner (0: a poll before returnsAtMs): the end it waits for wakes
  // it, where the poll came only later.
  std::int64_t eventEarliestMs = 0;
};

struct FollowedProbe {
  Probe probe;
  bool inJob;
};

void PrintTo(const FollowedProbe& row, std::ostream* out) { *out << row.probe.name; }

struct FollowedName {
  std::string operator()(const testing::TestParamInfo<FollowedProbe>& row) const {
    return std::string(row.param.probe.name) + (row.param.inJob ? "_InJob" : "_BySnapshots");
  }
};

std::vector<FollowedProbe> EachWay(const std::vector<Probe>& probes) {
  std::vector<FollowedProbe> followed;
  for (const Probe& probe : probes) {
    if (probe.way != Way::Snapshots) {
      followed.push_back({probe, true});
    }
    if (probe.way != Way::Job) {
      followed.push_back({probe, false});
    }
  }
  return followed;
}

// A process that takes the id of an ended one names the later process when
// another names that id as its parent's afterwards: where the launcher's
// hold gave the later one another id, the row's world could not happen.
void ExpectAWorldThatCanHappen() {
  for (const auto& [former, later] : fake::Current().strangers) {
    if (later.id == 0 || later.id == former) {
      continue;
    }
    for (const auto& [id, process] : fake::Current().otherProcesses) {
      const bool namesTheLater = process.startsAtMs * TicksPerMs >= later.startsAtTicks;
      EXPECT_FALSE(process.parentId == former && namesTheLater)
          << id << " names " << former << ", which went to a process given " << later.id;
    }
  }
}

DWORD ExpectedResult(DWORD resultFrom) {
  if ((resultFrom & LaterOfFlag) == 0) {
    return resultFrom;
  }
  return fake::Current().strangers.at(resultFrom & ~LaterOfFlag).id;
}

// Records the windows, starts the installer at virtual time 0 and watches
// it, as a run does, its waits woken at polls alone or at events too;
// returns the process handed back for its exit code (0: none).
DWORD WatchOnce(const FollowedProbe& followed, fake::Wakes wakes) {
  const Probe& row = followed.probe;
  fake::Reset();
  SetupWindowFound = false;
  fake::Current().waitsSeeNoEvent = wakes == fake::Wakes::AtPollsOnly;
  fake::Current().files.insert(InstallerPath);
  fake::Current().installerRunsForMs = row.installerRunsForMs;
  fake::Current().otherProcesses = row.processes;
  fake::Current().jobAssignmentRefused = !followed.inJob;
  row.arrange();
  const DWORD resultFrom = WatchInstallerRun(InstallerPath);
  EXPECT_TRUE(fake::Current().openHandles.empty());
  ExpectAWorldThatCanHappen();
  return resultFrom;
}

// The probes are stated in polls, which the launcher keeps as its net:
// woken at polls alone it ends as stated. Woken at events too, it ends no
// later, and no sooner than a poll before (the order of ends it then sees
// one by one is not judged).
void RunProbe(const FollowedProbe& followed) {
  const Probe& row = followed.probe;
  const DWORD resultFrom = WatchOnce(followed, fake::Wakes::AtPollsOnly);
  if (row.latestMs != 0) {
    EXPECT_GE(fake::Current().clockMs, row.returnsAtMs);
    EXPECT_LE(fake::Current().clockMs, row.latestMs);
  } else {
    EXPECT_EQ(fake::Current().clockMs, row.returnsAtMs);
  }
  if (row.resultFrom != AnyResult) {
    EXPECT_EQ(resultFrom, ExpectedResult(row.resultFrom));
  }
  WatchOnce(followed, fake::Wakes::AtEvents);
  const std::int64_t latest = row.latestMs != 0 ? row.latestMs : row.returnsAtMs;
  const std::int64_t earliest =
      row.eventEarliestMs != 0 ? row.eventEarliestMs : row.returnsAtMs - std::int64_t{SetupWindowPollMs};
  EXPECT_GE(fake::Current().clockMs, earliest) << "woken at events";
  EXPECT_LE(fake::Current().clockMs, latest + std::int64_t{LookSpacingMs}) << "woken at events";
}

class WatchReview2 : public testing::TestWithParam<FollowedProbe> {};

TEST_P(WatchReview2, EndsWhenTheInstallerIsOver) { RunProbe(GetParam()); }

// ---- What a row's world does besides its processes.

// The installer asks for elevation: the shell starts it, outside any job.
void ElevatedStart() {
  fake::Current().createProcessFails = true;
  fake::Current().createProcessError = ERROR_ELEVATION_REQUIRED;
}

void CannotFollow() {
  fake::Current().jobListFails = true;
  fake::Current().snapshotFails = true;
}

// The wall clock steps by `byMs` at `atMs`: back, or forward where byMs is
// below zero.
void StepClock(std::int64_t atMs, std::int64_t byMs) {
  fake::Current().wallClockSetBackAtMs = atMs;
  fake::Current().wallClockSetBackByMs = byMs;
}

// FILETIMEs whose low half wraps round at `atMs`.
void FileTimesWrapAt(std::int64_t atMs) {
  constexpr std::uint64_t LowHalf = std::uint64_t{1} << 32U;
  const std::uint64_t usual = fake::Current().fileTimeAtZero;
  fake::Current().fileTimeAtZero =
      (usual / LowHalf + 1) * LowHalf - static_cast<std::uint64_t>(atMs) * TicksPerMs;
}

// Runs `action` once, right after the launcher's first call of `call` made
// at `fromMs` or later for which `when` (asked after every call of `call`)
// holds.
void AfterTheFirstCall(const char* call, std::int64_t fromMs, std::function<bool()> when,
                       std::function<void()> action) {
  auto& events = fake::Current().callEvents;
  const std::size_t index = events.size();
  events.push_back({call, 1, [index, fromMs, when = std::move(when), action = std::move(action)] {
                      const bool due = when();
                      if (fake::Current().clockMs >= fromMs && due) {
                        action();
                        return;
                      }
                      fake::CallEvent& self = fake::Current().callEvents[index];
                      self.occurrence = self.seen + 1;
                    }});
}

// The process `id` ends right after the launcher's first open of it from
// `fromMs` on: the open that holds it is its last moment.
void EndsRightAfterItsOpen(DWORD id, std::int64_t fromMs) {
  AfterTheFirstCall(
      "OpenProcess", fromMs,
      [id] {
        const auto& ids = fake::Current().openProcessIds;
        return !ids.empty() && ids.back() == id;
      },
      [id] { fake::EndNow(id); });
}

// Runs `action` right after the first look (a snapshot, or a read of the
// job's list) from `fromMs` on: between the list and the launcher's next
// call.
void RightAfterALookFrom(std::int64_t fromMs, const std::function<void()>& action) {
  auto done = std::make_shared<bool>(false);
  auto once = [done, action] {
    if (!*done) {
      *done = true;
      action();
    }
  };
  AfterTheFirstCall("CreateToolhelp32Snapshot", fromMs, [] { return true; }, once);
  auto lists = std::make_shared<std::size_t>(0);
  AfterTheFirstCall(
      "QueryInformationJobObject", fromMs,
      [lists] {
        const std::size_t now = fake::Current().jobLists.size();
        const bool listed = now > *lists;
        *lists = now;
        return listed;
      },
      once);
}

// The wall clock steps by `byMs` right after the first look from `fromMs` on.
void StepClockRightAfterALookFrom(std::int64_t fromMs, std::int64_t byMs) {
  RightAfterALookFrom(fromMs, [byMs] { fake::SetWallClockBackNow(byMs); });
}

// The wall clock steps by `byMs` right after the launcher's first reading of
// it from `fromMs` on: between the reading and the look it dates.
void StepClockRightAfterAReadingFrom(std::int64_t fromMs, std::int64_t byMs) {
  AfterTheFirstCall("GetSystemTimeAsFileTime", fromMs, [] { return true; },
                    [byMs] { fake::SetWallClockBackNow(byMs); });
}

// A later process that takes the id `formerId` at `startsAt`, under
// `parentId`, running `program` until `endsAt`; one of the tree, in the job
// with it, where its parent is not a stranger's. The system gives it
// `idWhileHeld` instead while the launcher still holds the former.
fake::Stranger& LaterProcess(DWORD formerId, std::int64_t startsAt, std::int64_t endsAt,
                             DWORD parentId, const char* program, DWORD idWhileHeld = 0) {
  fake::Stranger later;
  later.startsAtTicks = startsAt * TicksPerMs;
  later.endsAtMs = endsAt;
  later.parentId = parentId;
  later.program = program;
  later.idWhileHeld = idWhileHeld;
  later.joinsTheJob = parentId != fake::StrangerProcessId;
  return fake::Current().strangers[formerId] = later;
}

void EveryProcessRefuses() {
  for (const auto& [id, process] : fake::Current().otherProcesses) {
    fake::Current().processesDenyingAccess.insert(id);
  }
}

void RefuseFrom(DWORD firstId, DWORD count) {
  for (DWORD id = firstId; id < firstId + count; ++id) {
    fake::Current().processesDenyingAccess.insert(id);
  }
}

// `count` processes from `startsAt` to `endsAt`, from the id `firstId` on,
// each a child of the installer, or (firstParent) of firstParent plus its
// index, running `program` (empty: a copy in the temporary folder).
std::map<DWORD, fake::OtherProcess> Many(DWORD firstId, DWORD count, std::int64_t startsAt,
                                         std::int64_t endsAt, DWORD firstParent = 0,
                                         const std::string& program = {}) {
  std::map<DWORD, fake::OtherProcess> processes;
  for (DWORD index = 0; index < count; ++index) {
    processes[firstId + index] =
        Child(startsAt, endsAt, firstParent == 0 ? 0 : firstParent + index, program);
  }
  return processes;
}

std::map<DWORD, fake::OtherProcess> Joined(std::map<DWORD, fake::OtherProcess> first,
                                           const std::map<DWORD, fake::OtherProcess>& second) {
  first.insert(second.begin(), second.end());
  return first;
}

std::map<DWORD, fake::OtherProcess> With(std::map<DWORD, fake::OtherProcess> processes, DWORD id,
                                         std::int64_t endsAt) {
  processes.at(id).endsAtMs = endsAt;
  return processes;
}

constexpr DWORD MoreThanTheTable = InstallerProcessCapacity + 6;
constexpr DWORD MoreThanTheUnopenedTable = UnopenedProcessCapacity + 6;
constexpr DWORD MoreThanTheNamesakes = OlderNamesakeCapacity + 4;

// Processes older than the installer that name its id as their parent's
// (they had it from an earlier holder), more than the launcher remembers:
// half of them copies in the temporary folder, half refusing to be opened,
// so that taking any for the installer's would keep the launcher for ever.
constexpr DWORD FirstNamesake = 6000;
std::map<DWORD, fake::OtherProcess> OlderNamesakesAndACopy(std::int64_t copyStartsAt) {
  std::map<DWORD, fake::OtherProcess> processes;
  for (DWORD id = FirstNamesake; id < FirstNamesake + MoreThanTheNamesakes; ++id) {
    processes[id] = Child(-5000, Never, StartedId);
  }
  processes[5000] = Child(copyStartsAt, 10050);
  return processes;
}
void HalfTheNamesakesRefuse() { RefuseFrom(FirstNamesake, MoreThanTheNamesakes / 2); }

// A temporary folder given in its 8.3 form, for a user whose name is too
// long for one.
constexpr char ShortProfile[] = R"(C:\Users\SORVEL~1)";
constexpr char LongProfile[] = R"(C:\Users\sorvel.tester)";
void ShortTemporaryFolder() {
  auto& state = fake::Current();
  state.temporaryFolder = std::string(ShortProfile) + R"(\AppData\Local\Temp\)";
  state.environment["USERPROFILE"] = LongProfile;
  state.environment["LOCALAPPDATA"] = std::string(LongProfile) + R"(\AppData\Local)";
  state.environment["APPDATA"] = std::string(LongProfile) + R"(\AppData\Roaming)";
  state.longPaths = {{ShortProfile, LongProfile}};
  state.files.insert(std::string(ShortProfile) + R"(\AppData\Local\Temp)");
}

// A program in the temporary folder whose path is `units` UTF-16 units long.
std::string TemporaryProgramOfLength(std::size_t units) {
  const std::string folder = R"(C:\Users\user\AppData\Local\Temp\is-1.tmp\)";
  const std::string file = R"(\setup.tmp)";
  return folder + std::string(units - folder.size() - file.size(), 'd') + file;
}

std::vector<Probe> ProbeRows() {
  return {
      // ---- The clock steps.
      // Where the processes can't be followed, the grace is 45 s of polls
      // from the installer's end at 1000: a clock set back, or forward,
      // meanwhile changes neither. Ends at 46000, the installer's code.
      {"GraceOutlastsAClockSetBack", Way::Both, 1000, {},
       [] {
         CannotFollow();
         StepClock(5000, 60000);
       },
       1000 + Grace, 0},
      {"GraceOutlastsAClockSetForward", Way::Both, 1000, {},
       [] {
         CannotFollow();
         StepClock(5000, -Hour);
       },
       1000 + Grace, 0},
      {"GraceOutlastsAClockSetForwardByYears", Way::Both, 1000, {},
       [] {
         CannotFollow();
         StepClock(5000, -Years);
       },
       1000 + Grace, 0},
      // The second the launcher settles for after the installer (ends at
      // 2000), while the installed program runs on, is a second whatever the
      // clock says: ends at 3000 with the installer's code.
      {"SettlingOutlastsAClockSetBack", Way::Both, 2000,
       {{5000, Child(1900, Never, 0, InstalledProgram)}}, [] { StepClock(2100, 60000); },
       2000 + Settle, 0},
      {"SettlingOutlastsAClockSetForward", Way::Both, 2000,
       {{5000, Child(1900, Never, 0, InstalledProgram)}}, [] { StepClock(2100, -Hour); },
       2000 + Settle, 0},
      // The installer ends at 2050 while cmd, started at 1900, runs on; cmd
      // hands over at 2950 to a copy that works until 10050: within the
      // settling second (2200 to 3200), whatever the clock did at 2500. Ends
      // at 10200 with the copy's code.
      {"HandOverWithinTheSettlingUnderAClockSetBack", Way::Both, 2050,
       {{5000, Child(1900, 3100, 0, CommandInterpreter)}, {5001, Child(2950, 10050, 5000)}},
       [] { StepClock(2500, Hour); }, 10200, 5001},
      {"HandOverWithinTheSettlingUnderAClockSetForward", Way::Both, 2050,
       {{5000, Child(1900, 3100, 0, CommandInterpreter)}, {5001, Child(2950, 10050, 5000)}},
       [] { StepClock(2500, -Hour); }, 10200, 5001},
      // Snapshots come once a second while the installer runs, counted in
      // polls, not by the wall clock: a clock set back an hour at 500 must
      // not keep the snapshot at 2000 from seeing cmd (1050 to 2550), whose
      // copy (1100 to 30050) outlives the installer (ends 20050). Ends at
      // 30200 with the copy's code.
      {"SnapshotsComeEverySecondUnderAClockSetBack", Way::Both, 20050,
       {{5000, Child(1050, 2550, 0, CommandInterpreter)}, {5001, Child(1100, 30050, 5000)}},
       [] { StepClock(500, Hour); }, 30200, 5001},
      {"SnapshotsComeEverySecondUnderAClockSetForward", Way::Both, 20050,
       {{5000, Child(1050, 2550, 0, CommandInterpreter)}, {5001, Child(1100, 30050, 5000)}},
       [] { StepClock(500, -Hour); }, 30200, 5001},
      // A held copy (100 to 30050) is waited on by its handle: a clock
      // stepped years either way at 5000 changes nothing. Ends at 30200, the
      // copy's code.
      {"HeldCopyOutlastsAClockSetForwardByYears", Way::Both, 300, {{5000, Child(100, 30050)}},
       [] { StepClock(5000, -Years); }, 30200, 5000},
      {"HeldCopyOutlastsAClockSetBackByYears", Way::Both, 300, {{5000, Child(100, 30050)}},
       [] { StepClock(5000, Years); }, 30200, 5000},
      // Ends seen at two polls (1100 at 1200, 1300 at 1400) go by the poll,
      // whatever the clock says: the later copy's end is dated before the
      // earlier one's. Ends at 1400 with the later's code.
      {"EndsSeenAtTwoPollsGoByThePollNotTheClock", Way::Both, 300,
       {{5000, Child(100, 1100)}, {5001, Child(150, 1300)}}, [] { StepClock(1250, 1000); },
       1400, 5001},
      {"EndsSeenAtTwoPollsGoByThePollUnderYearsSetBack", Way::Both, 300,
       {{5000, Child(100, 1100)}, {5001, Child(150, 1300)}}, [] { StepClock(1250, Years); },
       1400, 5001},
      // Ends seen at one poll go by their dates, which a clock set back
      // between them turns round (the docs own this corner); one set forward
      // keeps their order. Ends at 1200.
      {"EndsAtOnePollTurnRoundUnderAClockSetBackBetweenThem", Way::Both, 1000,
       {{5000, Child(100, 1150)}, {5001, Child(150, 1120)}}, [] { StepClock(1130, 1000); },
       1200, 5001},
      {"EndsAtOnePollKeepTheirOrderUnderAClockSetForward", Way::Both, 1000,
       {{5000, Child(100, 1150)}, {5001, Child(150, 1120)}}, [] { StepClock(1130, -Hour); },
       1200, 5000},
      // Two copies started and ended in the same ticks: the one found later
      // in one look's list, made later, gives the code. Ends at 2200.
      {"TwinCopiesGoToTheOneMadeLater", Way::Both, 1000,
       {{5000, Child(150, 2050)}, {5001, Child(150, 2050)}}, [] {}, 2200, 5001},
      // Ends seen at one poll (1150 and 1180, at 1200), the FILETIME's low
      // half wrapping between them at 1170: the end dated later is the
      // later, whichever of the two it is.
      {"EndsAtOnePollAcrossAWrapGoByTheirDates", Way::Both, 1000,
       {{5000, Child(100, 1150)}, {5001, Child(150, 1180)}}, [] { FileTimesWrapAt(1170); }, 1200,
       5001},
      {"EndsAtOnePollAcrossAWrapGoByTheirDatesTheOtherWay", Way::Both, 1000,
       {{5000, Child(100, 1180)}, {5001, Child(150, 1150)}}, [] { FileTimesWrapAt(1170); }, 1200,
       5000},
      // The copy (100 to 950) is seen ended at 1000, the installer (to 1150)
      // at 1200; a clock set back 1 s at 1100 dates the installer's end
      // before the copy's. The later poll decides: ends at 1200 with the
      // installer's code.
      {"InstallerSeenEndedLastGivesTheCodeUnderAClockSetBack", Way::Both, 1150,
       {{5000, Child(100, 950)}}, [] { StepClock(1100, 1000); }, 1200, 0},
      // cmd (900 to 1300), still running when the installer ends at 1000,
      // starts the copy (1250 to 10050) after a clock set back ten minutes
      // at 1200, or forward years: the copy names cmd, held, so it is the
      // tree's whatever the clock says. Ends at 10200, the copy's code.
      {"CopyOfAMiddleStartedAfterAClockSetBackIsWaitedFor", Way::Both, 1000,
       {{5000, Child(900, 1300, 0, CommandInterpreter)}, {5001, Child(1250, 10050, 5000)}},
       [] { StepClock(1200, 10LL * 60 * 1000); }, 10200, 5001},
      {"CopyOfAMiddleStartedAfterAClockSetForwardByYearsIsWaitedFor", Way::Both, 1000,
       {{5000, Child(900, 1300, 0, CommandInterpreter)}, {5001, Child(1250, 10050, 5000)}},
       [] { StepClock(1200, -Years); }, 10200, 5001},
      // cmd (from 900) hands over at 950 to a copy (to 10050) and ends right
      // after the launcher opens it at the look at 1000; the job can't say
      // who is its member. The copy is listed by the job itself, and by
      // snapshots under cmd, which the clock judges (started before the
      // look's reading at 1000). Ends at 10200, the copy's code.
      {"CopyOfAMiddleEndingWithinTheLookIsWaitedFor", Way::Both, 1100,
       {{5000, Child(900, Never, 0, CommandInterpreter)}, {5001, Child(950, 10050, 5000)}},
       [] {
         fake::Current().jobMembershipUnanswered = true;
         EndsRightAfterItsOpen(5000, 1000);
       },
       10200, 5001},
      // The same, the clock set back 5 s at 920, between cmd's start and the
      // look: in the job the copy is a member by the list alone. By
      // snapshots cmd's end before the second snapshot leaves it to the
      // clock, which now dates cmd after the look: the docs let the clock
      // decide there ("What still rests on a clock"), so either end is
      // allowed: 1200 without the copy, or 10200 with it.
      {"CopyOfAMiddleEndingWithinTheLookUnderAClockSetBackIsWaitedFor", Way::Job, 1100,
       {{5000, Child(900, Never, 0, CommandInterpreter)}, {5001, Child(950, 10050, 5000)}},
       [] {
         fake::Current().jobMembershipUnanswered = true;
         StepClock(920, 5000);
         EndsRightAfterItsOpen(5000, 1000);
       },
       10200, 5001},
      {"CopyOfAMiddleEndingWithinTheLookUnderAClockSetBackIsLeftToTheClock", Way::Snapshots, 1100,
       {{5000, Child(900, Never, 0, CommandInterpreter)}, {5001, Child(950, 10050, 5000)}},
       [] {
         StepClock(920, 5000);
         EndsRightAfterItsOpen(5000, 1000);
       },
       1200, AnyResult, 10200},
      // A clock stepped forward there changes nothing; nor one set back
      // right after the look, before the launcher opens cmd, nor right after
      // the reading that dates the look.
      {"CopyOfAMiddleEndingWithinTheLookUnderAClockSetForwardIsWaitedFor", Way::Both, 1100,
       {{5000, Child(900, Never, 0, CommandInterpreter)}, {5001, Child(950, 10050, 5000)}},
       [] {
         fake::Current().jobMembershipUnanswered = true;
         StepClock(920, -Hour);
         EndsRightAfterItsOpen(5000, 1000);
       },
       10200, 5001},
      {"CopyOfAMiddleEndingAfterAClockSetBackWithinTheLookIsWaitedFor", Way::Both, 1100,
       {{5000, Child(900, Never, 0, CommandInterpreter)}, {5001, Child(950, 10050, 5000)}},
       [] {
         fake::Current().jobMembershipUnanswered = true;
         StepClockRightAfterALookFrom(1000, 5000);
         EndsRightAfterItsOpen(5000, 1000);
       },
       10200, 5001},
      {"CopyOfAMiddleEndingAfterAClockSetBackRightAfterTheReadingIsWaitedFor", Way::Both, 1100,
       {{5000, Child(900, Never, 0, CommandInterpreter)}, {5001, Child(950, 10050, 5000)}},
       [] {
         fake::Current().jobMembershipUnanswered = true;
         StepClockRightAfterAReadingFrom(1000, 5000);
         EndsRightAfterItsOpen(5000, 1000);
       },
       10200, 5001},
      // As under Wine, which dates cmd 500 ms late: the job lists the copy
      // itself; by snapshots the clock decides again, and Wine's date is the
      // clock's reading there (the docs read a start again only for a parent
      // past the namesakes it remembers): either end.
      {"CopyOfAMisdatedMiddleEndingWithinTheLookIsWaitedFor", Way::Job, 1100,
       {{5000,
         [] {
           fake::OtherProcess middle = Child(900, Never, 0, CommandInterpreter);
           middle.misdatedForMs = 500;
           return middle;
         }()},
        {5001, Child(950, 10050, 5000)}},
       [] {
         fake::Current().jobMembershipUnanswered = true;
         EndsRightAfterItsOpen(5000, 1000);
       },
       10200, 5001},
      {"CopyOfAMisdatedMiddleEndingWithinTheLookIsLeftToTheClock", Way::Snapshots, 1100,
       {{5000,
         [] {
           fake::OtherProcess middle = Child(900, Never, 0, CommandInterpreter);
           middle.misdatedForMs = 500;
           return middle;
         }()},
        {5001, Child(950, 10050, 5000)}},
       [] { EndsRightAfterItsOpen(5000, 1000); }, 1200, AnyResult, 10200},
      // A copy (from 350) listed at 400, opened, and ended before the second
      // reading: it started before the first, across a wrap of the
      // FILETIME's low half at 380, so it is the tree's and ended last. Ends
      // at 600 with its code.
      {"CopyEndingWithinTheLookAcrossAWrapIsTheTrees", Way::Both, 300,
       {{5000, Child(250, Never)}},
       [] {
         fake::Current().jobMembershipUnanswered = true;
         FileTimesWrapAt(280);
         EndsRightAfterItsOpen(5000, 300);
       },
       600, 5000, 0, 300},
      {"CopyEndingWithinTheLookIsTheTrees", Way::Both, 300, {{5000, Child(250, Never)}},
       [] {
         fake::Current().jobMembershipUnanswered = true;
         EndsRightAfterItsOpen(5000, 300);
       },
       600, 5000, 0, 300},
      // Wine dates a copy (390 to 3000) 300 ms late, after the list. Ends at
      // 3000 with its code.
      {"CopyMisdatedByWineIsWaitedFor", Way::Both, 400,
       {{5000,
         [] {
           fake::OtherProcess copy = Child(390, 3000);
           copy.misdatedForMs = 300;
           return copy;
         }()}},
       [] { fake::Current().jobMembershipUnanswered = true; }, 3000, 5000},
      // A parent (100 to 2050) and its copy (1500 to 2050) end in one tick;
      // a clock set back between their starts dates the copy first. Ends
      // seen at one poll go by their dates, then their starts (the docs own
      // this corner): the parent's. Ends at 2200.
      {"CopyDatedBeforeItsParentLosesATieOfEnds", Way::Both, 1000,
       {{5000, Child(100, 2050)}, {5001, Child(1500, 2050, 5000)}},
       [] { StepClock(1400, 5000); }, 2200, 5000},
      // A readable copy and one that can't be opened end at one poll: the
      // latter never gives the code. Ends at 1200.
      {"UnopenedCopyEndingWithAReadableOneAtOnePollGivesNoCode", Way::Both, 350,
       {{5000, Child(100, 1150)}, {5001, Child(200, 1180)}},
       [] { fake::Current().processesDenyingAccess = {5001}; }, 1200, 5000},

      // ---- Ids handed out again.
      // The installer (to 3100) starts a second copy at 3050, which takes
      // the id of its first cmd (100 to 1500), ended and let go long since
      // (or another, if still held). Ends at 10200 with the copy's code.
      {"TreeProcessTakingAnEndedMiddlesIdIsFollowed", Way::Both, 3100,
       {{5000, Child(100, 1500, 0, CommandInterpreter)}},
       [] { LaterProcess(5000, 3050, 10050, StartedId, CopyInTheTemporaryFolder, 5900); }, 10200,
       LaterOf(5000)},
      // A copy ends at 1010 and the installer's next copy starts at once:
      // the launcher still holds the first, so the next gets another id.
      // Ends at 10200 with the next copy's code.
      {"CopyStartedRightAfterTheLastOneEndedIsFollowed", Way::Both, 5050,
       {{5000, Child(100, 1010)}},
       [] { LaterProcess(5000, 1011, 10050, StartedId, CopyInTheTemporaryFolder, 5900); }, 10200,
       LaterOf(5000)},
      // A stranger's process, from a temporary folder too, takes a waited
      // copy's id right after the launcher saw it end, or later, and runs
      // for ever. The installer ends last, at 2000: its code, at 2000.
      {"StrangerTakingAnEndedCopysIdAtOnceIsNotFollowed", Way::Both, 2000,
       {{5000, Child(100, 1050)}},
       [] {
         LaterProcess(5000, 1051, Never, fake::StrangerProcessId,
                      OtherProgramInTheTemporaryFolder, 5901);
       },
       2000, 0},
      {"StrangerTakingAnEndedCopysIdLateIsNotFollowed", Way::Both, 2000,
       {{5000, Child(100, 1050)}},
       [] {
         LaterProcess(5000, 3000, Never, fake::StrangerProcessId,
                      OtherProgramInTheTemporaryFolder, 5901);
       },
       2000, 0},
      // A listed copy (from 350) ends between the look at 400 and the
      // launcher's open of it, and a stranger's process running a program
      // of the temporary folder for ever takes its id: the second reading
      // names the stranger under another parent (by snapshots), or not at
      // all (in the job). Not the tree's: ends by 600 with the installer's
      // code. Also where the job can't say, and under a clock set back 5 s
      // between the look and the open (the stranger still runs at the
      // second reading, so no clock decides).
      {"StrangerTakingAListedIdWithinTheLookIsNotWaitedFor", Way::Both, 360,
       {{5000, Child(350, Never)}},
       [] {
         fake::Current().idsTakenBeforeOpen = {5000};
         fake::Current().strangerProgram = OtherProgramInTheTemporaryFolder;
       },
       400, 0, 600},
      {"StrangerTakingAListedIdWhereTheJobCantSayIsNotWaitedFor", Way::Job, 360,
       {{5000, Child(350, Never)}},
       [] {
         fake::Current().idsTakenBeforeOpen = {5000};
         fake::Current().strangerProgram = OtherProgramInTheTemporaryFolder;
         fake::Current().jobMembershipUnanswered = true;
       },
       400, 0, 600},
      {"StrangerTakingAListedIdInTheSameTickIsNotWaitedFor", Way::Both, 360,
       {{5000, Child(350, Never)}},
       [] {
         fake::Current().idsTakenInTheSameTick = {5000};
         fake::Current().strangerProgram = OtherProgramInTheTemporaryFolder;
         fake::Current().jobMembershipUnanswered = true;
       },
       400, 0, 600},
      {"StrangerTakingAListedIdUnderAClockSetBackIsNotWaitedFor", Way::Both, 360,
       {{5000, Child(350, Never)}},
       [] {
         fake::Current().idsTakenBeforeOpen = {5000};
         fake::Current().strangerProgram = OtherProgramInTheTemporaryFolder;
         fake::Current().jobMembershipUnanswered = true;
         StepClockRightAfterALookFrom(400, 5000);
       },
       400, 0, 600},
      // cmd (100 to 1500) starts another cmd (500, for ever), which starts a
      // copy (3050 to 10050) that takes the first cmd's id. Ends a second
      // after the copy, at 11200, with its code.
      {"CopyTakingItsGrandparentsIdIsFollowed", Way::Both, 3100,
       {{5000, Child(100, 1500, 0, CommandInterpreter)},
        {5001, Child(500, Never, 5000, CommandInterpreter)}},
       [] { LaterProcess(5000, 3050, 10050, 5001, CopyInTheTemporaryFolder, 5900); },
       10200 + Settle, LaterOf(5000)},
      // A second cmd (3050, for ever) takes the first one's id (100 to 1000)
      // and starts the copy (3500 to 10050) under it. Ends a second after
      // the copy, at 11200, with its code.
      {"CopyOfAMiddleThatTookAnEndedMiddlesIdIsFollowed", Way::Both, 3100,
       {{5000, Child(100, 1000, 0, CommandInterpreter)}, {5002, Child(3500, 10050, 5000)}},
       [] { LaterProcess(5000, 3050, Never, StartedId, CommandInterpreter, 5900); },
       10200 + Settle, 5002},
      // Under another account: a child that can't be opened (100 to 3050)
      // ends and the installer's next (3100 to 20050), which can't be opened
      // either, takes its id under the same parent; it is waited for while
      // listed. Ends at 20200 with the installer's code (ended 5050).
      {"UnopenedChildsIdTakenByTheInstallersNextIsWaitedFor", Way::Both, 5050,
       {{5000, Child(100, 3050)}},
       [] {
         fake::Current().processesDenyingAccess = {5000};
         LaterProcess(5000, 3100, 20050, StartedId, CopyInTheTemporaryFolder).refusesToOpen = true;
       },
       20200, 0},
      // A child that can't be opened (100 to 3050) ends and a stranger's
      // process takes its id at 3100: listed under another parent, or no
      // more in the job, it is let go. Ends at 3200, the installer's code.
      {"UnopenedChildsIdPassingToAStrangerEndsItsWait", Way::Both, 350,
       {{5000, Child(100, 3050)}},
       [] {
         fake::Current().processesDenyingAccess = {5000};
         LaterProcess(5000, 3100, Never, fake::StrangerProcessId, CommandInterpreter);
       },
       3200, 0},
      // More processes naming the installer's id than the launcher
      // remembers, all older than it (half copies in the temporary folder,
      // half that can't be opened, all running for ever); the installer
      // (to 1050) hands over at 1020 to a copy (to 10050) first seen once
      // the installer has ended: the clock tells it from the older ones.
      // Ends at 10200 with the copy's code.
      {"OlderNamesakesPastTheMemoryAreNotTheInstallers", Way::Snapshots, 1050,
       OlderNamesakesAndACopy(1020), HalfTheNamesakesRefuse, 10200, 5000},
      // The same where the namesakes past those remembered can't be opened:
      // they are not followed.
      {"UnopenedOlderNamesakesPastTheMemoryAreNotFollowed", Way::Snapshots, 1050,
       OlderNamesakesAndACopy(1020),
       [] { RefuseFrom(FirstNamesake + MoreThanTheNamesakes / 2, MoreThanTheNamesakes / 2); },
       10200, 5000},
      // The same where Wine dates the installer 1100 ms late: its start is
      // read again when the copy is judged (at 1200), once the date has
      // come right.
      {"CopyAfterAMisdatedInstallerWithManyOlderNamesakesIsWaitedFor", Way::Snapshots, 1050,
       OlderNamesakesAndACopy(1020),
       [] {
         HalfTheNamesakesRefuse();
         fake::Current().installerMisdatedForMs = 1100;
       },
       10200, 5000, 0, 1050},

      // ---- Trees that can't be opened.
      // A chain of hand-overs, each within a poll. Ends at 20200, the
      // installer's code.
      {"ChainOfUnopenedHandOversIsWaitedFor", Way::Both, 350,
       {{5000, Child(100, 1100)},
        {5001, Child(1050, 2100, 5000)},
        {5002, Child(2050, 3100, 5001)},
        {5003, Child(3050, 20050, 5002)}},
       EveryProcessRefuses, 20200, 0},
      {"ElevatedChainUnderAnotherAccountIsWaitedFor", Way::Snapshots, 350,
       {{5000, Child(100, 1100)},
        {5001, Child(1050, 2100, 5000)},
        {5002, Child(2050, 3100, 5001)},
        {5003, Child(3050, 20050, 5002)}},
       [] {
         ElevatedStart();
         EveryProcessRefuses();
       },
       20200, 0},
      // cmd (900 to 1100), which can be opened, hands over at 1080 to a copy
      // run under another account (to 20050). Ends at 20200, the installer's
      // code.
      {"UnopenedCopyBehindAnOpenedMiddleIsWaitedFor", Way::Both, 1050,
       {{5000, Child(900, 1100, 0, CommandInterpreter)}, {5001, Child(1080, 20050, 5000)}},
       [] { fake::Current().processesDenyingAccess = {5001}; }, 20200, 0},
      // A middle that starts and ends between two polls (1020 to 1090): a job
      // still lists what it started (1050 to 20050), to 20200; snapshots
      // can't see it (the docs let it go), so the launcher ends at 1200.
      {"UnopenedCopyBehindAMiddleBetweenTwoPollsIsWaitedFor", Way::Job, 350,
       {{5000, Child(100, 1110)},
        {5001, Child(1020, 1090, 5000)},
        {5002, Child(1050, 20050, 5001)}},
       EveryProcessRefuses, 20200, 0},
      {"UnopenedCopyBehindAMiddleBetweenTwoSnapshotsIsNotSeen", Way::Snapshots, 350,
       {{5000, Child(100, 1110)},
        {5001, Child(1020, 1090, 5000)},
        {5002, Child(1050, 20050, 5001)}},
       EveryProcessRefuses, 1200, 0},
      // More than the table of processes that can't be opened (100 to
      // 1100), each handing over within a poll to one that can't either
      // (1050 to 30050). Ends at 30200.
      {"MoreUnopenedThanTheTableEachHandingOverAreWaitedFor", Way::Both, 350,
       Joined(Many(5000, MoreThanTheUnopenedTable, 100, 1100),
              Many(6000, MoreThanTheUnopenedTable, 1050, 30050, 5000)),
       EveryProcessRefuses, 30200, 0},
      // More than the table that can't be opened, at once (100 to 30050),
      // the last listed working on to 40050: it stands while listed, and is
      // taken once there is room. Ends at 40200, the installer's code.
      {"UnopenedLeftOutOfTheTableEndingLastIsWaitedFor", Way::Both, 350,
       With(Many(5000, MoreThanTheUnopenedTable, 100, 30050), 5000 + MoreThanTheUnopenedTable - 1,
            40050),
       EveryProcessRefuses, 40200, 0},
      // Hundreds that can't be opened at once (100 to 60050), past both
      // tables: each stands while listed. Ends at 60200.
      {"HundredsOfUnopenedProcessesAreWaitedFor", Way::Both, 350, Many(5000, 300, 100, 60050),
       EveryProcessRefuses, 60200, 0},
      // The copy the launcher could read ended first (5000); one that can't
      // be opened ran longer (30050): the code is the readable copy's, at
      // 30200.
      {"ReadableCopyGivesTheCodeThoughAnUnopenedOneEndedLater", Way::Both, 350,
       {{5000, Child(100, 5000)}, {5001, Child(200, 30050)}},
       [] { fake::Current().processesDenyingAccess = {5001}; }, 30200, 5000},

      // ---- Many processes at once.
      // More copies than the table holds (100 to 30050), the last listed
      // working on to 40050: it stands while listed, and is taken once
      // there is room. Ends at 40200 with its code.
      {"CopyLeftOutOfTheTableEndingLastGivesTheCode", Way::Both, 350,
       With(Many(5000, MoreThanTheTable, 100, 30050), 5000 + MoreThanTheTable - 1, 40050), [] {},
       40200, 5000 + MoreThanTheTable - 1},
      // 70 copies at once (100 to 30050); the last listed, left out, starts
      // its own copy at 20000 while it stands, which works to 50050: the job
      // lists it. Ends at 50200 with its code; the same under another
      // account.
      {"ChildOfARunningLeftOutCopyIsWaitedFor", Way::Job, 350,
       Joined(Many(5000, MoreThanTheTable, 100, 30050),
              {{7000, Child(20000, 50050, 5000 + MoreThanTheTable - 1)}}),
       [] {}, 50200, 7000},
      {"ChildOfARunningUnopenedLeftOutIsWaitedFor", Way::Job, 350,
       Joined(Many(5000, MoreThanTheUnopenedTable, 100, 30050),
              {{7000, Child(20000, 50050, 5000 + MoreThanTheUnopenedTable - 1)}}),
       EveryProcessRefuses, 50200, 0},
      // One past the table that can't be opened (100 to 1100), the one left
      // out handing over within a poll to one that can't either (1050 to
      // 30050): in a job, the job lists the child. Ends at 30200.
      {"UnopenedLeftOutHandingOverIsWaitedFor", Way::Job, 350,
       Joined(Many(5000, UnopenedProcessCapacity + 1, 100, 1100),
              {{6000, Child(1050, 30050, 5000 + UnopenedProcessCapacity)}}),
       EveryProcessRefuses, 30200, 0},
      // As many twin copies as the table holds beside the installer (100 to
      // 30050), ending at one poll with the same dates: the one made last
      // gives the code.
      {"TableFullOfTwinCopiesGoesToTheOneMadeLast", Way::Both, 350,
       Many(5000, InstallerProcessCapacity - 1, 100, 30050), [] {}, 30200,
       5000 + InstallerProcessCapacity - 2},
      // More copies than the table holds, each handing over within a poll;
      // in a job the child of one left out, working longest (to 40050), is
      // listed by the job. Ends at 40200 with its code.
      {"ChildOfACopyLeftOutOfTheTableIsWaitedFor", Way::Job, 350,
       With(Joined(Many(5000, MoreThanTheTable, 100, 1100),
                   Many(6000, MoreThanTheTable, 1050, 30050, 5000)),
            6000 + MoreThanTheTable - 1, 40050),
       [] {}, 40200, 6000 + MoreThanTheTable - 1},
      // 250 short helpers in the temporary folder, one after another (each
      // 250 ms, from 130, every 200 ms), then the copy that works on (50100
      // to 60050) after the installer (to 50250): ended helpers are let go,
      // and the copy finds room. Ends at 60200 with its code.
      {"ManyShortHelpersInTurnLeaveRoomForTheCopy", Way::Both, 50250,
       [] {
         std::map<DWORD, fake::OtherProcess> processes;
         for (DWORD index = 0; index < 250; ++index) {
           const std::int64_t start = 130 + 200 * static_cast<std::int64_t>(index);
           processes[5000 + index] = Child(start, start + 250);
         }
         processes[9000] = Child(50100, 60050);
         return processes;
       }(),
       [] {}, 60200, 9000},
      // The installed program (a browser, say) runs more processes than the
      // table holds (1900 to 20050). The docs hold the wait while one left
      // out stands ("No room ends a wait"): the launcher ends once they have
      // gone, not at the installer's end (2050) and its second.
      {"InstalledProgramWithMoreProcessesThanTheTableHoldsTheWait", Way::Both, 2050,
       Many(5000, MoreThanTheTable, 1900, 20050, 0, InstalledProgram), [] {}, 20200, 0,
       20200 + Settle},

      // The same with hundreds of the installed program's processes (1900
      // to 60050), longer than the launcher gives failing looks: ends once
      // they have gone, by 61200, with the installer's code.
      {"InstalledProgramWithHundredsOfProcessesHoldsTheWaitNoLonger", Way::Both, 2050,
       Many(5000, 300, 1900, 60050, 0, InstalledProgram), [] {}, 60200, 0, 60200 + Settle},

      // ---- Programs named late, and processes out of sight.
      // Wine names the copy's program (250 to 10050) only 600 ms after its
      // start: not waited for at 400, when the installer (to 300) is seen
      // ended, but within the settling second, from the poll that finds it.
      // Ends at 10200 with the copy's code.
      {"CopyNamedLateIsWaitedForOnceNamed", Way::Both, 300,
       {{5000,
         [] {
           fake::OtherProcess copy = Child(250, 10050);
           copy.programHiddenForMs = 600;
           return copy;
         }()}},
       [] {}, 10200, 5000},
      // Named only after the settling second: the docs let it go (never a
      // wait on a program it can't see). Ends at 1400, the installer's code.
      {"CopyNamedAfterTheSettlingIsLetGo", Way::Both, 300,
       {{5000,
         [] {
           fake::OtherProcess copy = Child(250, 10050);
           copy.programHiddenForMs = 2000;
           return copy;
         }()}},
       [] {}, 1400, 0},
      // A copy (100 to 5050) whose times can't be read is out of sight: the
      // launcher waits for those it holds, then the grace of 45 s, whatever
      // the clock does at 6000: from the installer's end (400), or from the
      // copy's (5200) where it holds the copy. Whose code then ("the last it
      // saw") the docs leave open: the copy's, or the installer's.
      {"CopyOutOfSightIsWaitedForAndThenTheGrace", Way::Both, 300, {{5000, Child(100, 5050)}},
       [] { fake::Current().processTimesFailFor = {5000}; }, 400 + Grace, AnyResult,
       5200 + Grace + SetupWindowPollMs},
      {"CopyOutOfSightIsWaitedForAndThenTheGraceUnderAClockSetForward", Way::Both, 300,
       {{5000, Child(100, 5050)}},
       [] {
         fake::Current().processTimesFailFor = {5000};
         StepClock(6000, -Hour);
       },
       400 + Grace, AnyResult, 5200 + Grace + SetupWindowPollMs},

      // ---- Odd temporary folders.
      // A hand-over into a copy at a drive's top under TMP=C:\ is not
      // waited for: the launcher ends a second after the installer (2000).
      {"CopyAtTheDrivesTopUnderARootTemporaryFolderIsNotWaitedFor", Way::Both, 2000,
       {{5000, Child(1900, 30050, 0, R"(C:\nsq1234.tmp\setup.exe)")}},
       [] { fake::Current().temporaryFolder = R"(C:\)"; }, 2000 + Settle, 0},
      // Nor under a mapped drive's root (Z:\, a folder of a share).
      {"CopyAtAMappedDrivesRootTemporaryFolderIsNotWaitedFor", Way::Both, 2000,
       {{5000, Child(1900, 30050, 0, R"(Z:\nsq1234.tmp\setup.exe)")}},
       [] {
         fake::Current().remoteDrives = {'Z'};
         fake::Current().driveShares = {{'Z', R"(\\fs1\users\user)"}};
         fake::Current().temporaryFolder = R"(Z:\)";
       },
       2000 + Settle, 0},
      // A temporary folder given in its 8.3 form, the copy (250 to 10050)
      // named by its long one. Ends at 10200 with the copy's code.
      {"CopyInAShortTemporaryFolderIsWaitedFor", Way::Both, 300,
       {{5000, Child(250, 10050, 0,
                     std::string(LongProfile) + R"(\AppData\Local\Temp\is-1.tmp\setup.tmp)")}},
       ShortTemporaryFolder, 10200, 5000},
      // A copy whose path runs to 32,000 units: whether it is waited for or
      // not, the launcher neither ends before the installer's poll (400) nor
      // after the copy's (10200).
      {"CopyWithAPathOfThousandsOfUnitsEndsTheWaitInTime", Way::Both, 300,
       {{5000, Child(250, 10050, 0, TemporaryProgramOfLength(32000))}}, [] {}, 400, AnyResult,
       10200},
      // A copy whose path just fits the launcher's buffer for a name. Ends
      // at 10200 with its code.
      {"CopyWithAPathAtTheNameBufferIsWaitedFor", Way::Both, 300,
       {{5000, Child(250, 10050, 0, TemporaryProgramOfLength(PathBufferUnits - 1))}}, [] {}, 10200,
       5000},

      // ---- Looks that fail.
      // The look that would first list the copy fails, once, twice: the
      // launcher ends not while looks fail, and the next finds the copy.
      {"LookFailingOnceAsTheCopyComesLosesNoCopy", Way::Both, 360, {{5000, Child(350, 10050)}},
       [] { fake::Current().looksFailDuringMs = {{400, 401}}; }, 10200, 5000},
      {"LookFailingTwiceAsTheCopyComesLosesNoCopy", Way::Both, 360, {{5000, Child(350, 10050)}},
       [] { fake::Current().looksFailDuringMs = {{400, 601}}; }, 10200, 5000},
      {"ListFailingOnceWhereTheCountCantBeReadLosesNoCopy", Way::Job, 360,
       {{5000, Child(350, 10050)}},
       [] {
         fake::Current().jobCountFails = true;
         fake::Current().looksFailDuringMs = {{400, 401}};
       },
       10200, 5000},
      // A copy (100 to 2050) hands over at 2010 to its own copy (to 10050);
      // the look at 2200, the first after the first copy's end, fails once
      // or twice: the ended copy is kept, so the next look still finds its
      // child. Ends at 10200, the child's code.
      {"LookFailingOnceAfterAHandOverKeepsTheCopy", Way::Both, 300,
       {{5000, Child(100, 2050)}, {5001, Child(2010, 10050, 5000)}},
       [] { fake::Current().looksFailDuringMs = {{2200, 2201}}; }, 10200, 5001},
      {"LookFailingTwiceAfterAHandOverKeepsTheCopy", Way::Both, 300,
       {{5000, Child(100, 2050)}, {5001, Child(2010, 10050, 5000)}},
       [] { fake::Current().looksFailDuringMs = {{2200, 2401}}; }, 10200, 5001},
      // The same from a process that can't be opened (100 to 2050): the look
      // that finds it ended looks for its children. Ends at 10200, the
      // child's code.
      {"LookFailingAsAnUnopenedMiddleEndsKeepsItsCopy", Way::Both, 300,
       {{5000, Child(100, 2050)}, {5001, Child(2010, 10050, 5000)}},
       [] {
         fake::Current().processesDenyingAccess = {5000};
         fake::Current().looksFailDuringMs = {{2200, 2201}};
       },
       10200, 5001},
      // Looks fail from 2200 to 12200, while the child works (2010 to 10050)
      // and ends: the launcher does not end while looks fail, and the first
      // look that works (12200) no longer lists the child. Ends at 12200
      // with the first copy's code.
      {"LooksFailingWhileAHandedOverCopyWorksDoNotEndTheWait", Way::Both, 300,
       {{5000, Child(100, 2050)}, {5001, Child(2010, 10050, 5000)}},
       [] { fake::Current().looksFailDuringMs = {{2200, 12200}}; }, 12200, 5000, 12400, 10050},
      // Looks failing for less than 45 s in a row: no fall-back. Ends at
      // 100200 with the copy's code.
      {"LooksFailingForLessThanTheGraceLoseNoCopy", Way::Both, 360,
       {{5000, Child(350, 100050)}},
       [] { fake::Current().looksFailDuringMs = {{400, 400 + Grace - 1000}}; }, 100200, 5000},
      // Looks failing for good: the started process alone, and its grace.
      {"LooksFailingForGoodFallBackOnTheStartedProcess", Way::Both, 300,
       {{5000, Child(250, Never)}}, [] { fake::Current().looksFailDuringMs = {{250, Never}}; },
       300 + Grace, AnyResult, 400 + 2 * Grace + 400},
      // The first snapshot fails: the tree can't be followed, and the
      // launcher falls back on the started process (to 300) and its grace,
      // whatever the copy (100 to 100050) does. Ends 45 s after the poll
      // that sees the installer end, with its code.
      {"FirstSnapshotFailingFallsBackOnTheStartedProcess", Way::Snapshots, 300,
       {{5000, Child(100, 100050)}}, [] { fake::Current().looksFailDuringMs = {{0, 1}}; },
       300 + Grace, 0, 400 + Grace},
      // The last waited copy ends as a look fails: the launcher ends at the
      // next look that works (5200).
      {"LastCopyEndingAsALookFailsEndsAtTheNextLook", Way::Snapshots, 300,
       {{5000, Child(100, 5000)}}, [] { fake::Current().looksFailDuringMs = {{5000, 5001}}; },
       5200, 5000},
      // In a job, no list is read where the count has not grown: no look
      // fails, and it ends at once (5000).
      {"LastCopyEndingAsTheListWouldFailEndsAtOnce", Way::Job, 300, {{5000, Child(100, 5000)}},
       [] { fake::Current().looksFailDuringMs = {{5000, 5001}}; }, 5000, 5000},
      // A process that can't be opened ends (3050) while looks fail (3000
      // to 5001): it stands until a look tells, at 5200.
      {"UnopenedProcessEndingWhileLooksFailStandsUntilALookWorks", Way::Both, 350,
       {{5000, Child(100, 3050)}},
       [] {
         fake::Current().processesDenyingAccess = {5000};
         fake::Current().looksFailDuringMs = {{3000, 5001}};
       },
       5200, 0},

      // ---- The elevated start.
      // An elevated tree of the same user grants the limited rights alone;
      // the copy (1020 to 10050) is followed as any other, under a clock set
      // back 5 s between its start and the installer's end (1050). Ends at
      // 10200 with its code.
      {"ElevatedCopyOfTheSameUserUnderAClockSetBackIsWaitedFor", Way::Snapshots, 1050,
       {{5000, Child(1020, 10050)}},
       [] {
         ElevatedStart();
         fake::Current().openProcessAccessLimit = SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION;
         StepClock(1030, 5000);
       },
       10200, 5000},
      // The shell hands over no process: nothing but the grace, 45 s of
      // polls, whatever the clock does at 1000.
      {"GraceWithoutAProcessOutlastsAClockSetForward", Way::Snapshots, 1000, {},
       [] {
         ElevatedStart();
         fake::Current().shellGivesNoHandle = true;
         StepClock(1000, -Hour);
       },
       Grace, AnyResult, Grace + SetupWindowPollMs},
      {"GraceWithoutAProcessOutlastsAClockSetBack", Way::Snapshots, 1000, {},
       [] {
         ElevatedStart();
         fake::Current().shellGivesNoHandle = true;
         StepClock(1000, Hour);
       },
       Grace, AnyResult, Grace + SetupWindowPollMs},
  };
}

INSTANTIATE_TEST_SUITE_P(Probes, WatchReview2, testing::ValuesIn(EachWay(ProbeRows())),
                         FollowedName());

// Situations where the review found the launcher breaking what the docs
// promise, each as it meets them now.
std::vector<Probe> FoundRows() {
  return {
      // More than the table that can't be opened (65, from 100 to 1100), the
      // one left out handing over within a poll (at 1050) to one that can't
      // be opened either (to 30050). "No room ends a wait": with room, the
      // look that finds it ended would look for its child, as the job's
      // list does. Promised 30200; by snapshots the launcher ends at 1200.
      {"UnopenedLeftOutHandingOverIsWaitedFor", Way::Snapshots, 350,
       Joined(Many(5000, UnopenedProcessCapacity + 1, 100, 1100),
              {{6000, Child(1050, 30050, 5000 + UnopenedProcessCapacity)}}),
       EveryProcessRefuses, 30200, 0},
      // The same with copies that can be opened (70, from 100 to 1100), each
      // handing over within a poll to its own copy (1050 to 30050), the
      // child of the last one left out working on to 40050. Promised 40200
      // (allowing its second, 41200); by snapshots the launcher ends at
      // 30200, the left-out copies' children lost.
      {"ChildOfACopyLeftOutOfTheTableIsWaitedFor", Way::Snapshots, 350,
       With(Joined(Many(5000, MoreThanTheTable, 100, 1100),
                   Many(6000, MoreThanTheTable, 1050, 30050, 5000)),
            6000 + MoreThanTheTable - 1, 40050),
       [] {}, 40050, AnyResult, 40200 + Settle},
      // 70 copies at once (100 to 30050); the last listed, left out, starts
      // its own copy at 20000 while it stands, which works to 50050. The
      // docs take a left-out process once there is room; its child, listed
      // under it, is the tree's, as the job's list shows. Promised 50200
      // with the child's code; by snapshots the launcher ends at 30200 with
      // a left-in copy's.
      {"ChildOfARunningLeftOutCopyIsWaitedFor", Way::Snapshots, 350,
       Joined(Many(5000, MoreThanTheTable, 100, 30050),
              {{7000, Child(20000, 50050, 5000 + MoreThanTheTable - 1)}}),
       [] {}, 50200, 7000},
      // The same under another account: 70 that can't be opened, the last,
      // left out, starting one that can't be opened either. Promised 50200;
      // by snapshots the launcher ends at 30200.
      {"ChildOfARunningUnopenedLeftOutIsWaitedFor", Way::Snapshots, 350,
       Joined(Many(5000, MoreThanTheUnopenedTable, 100, 30050),
              {{7000, Child(20000, 50050, 5000 + MoreThanTheUnopenedTable - 1)}}),
       EveryProcessRefuses, 50200, 0},
      // A temporary folder on a drive that subst made (S: for C:\Media):
      // the system names the copy (250 to 10050) by the folder the drive
      // stands for (as the docs say of the launcher's own folder). The docs
      // wait for a program that lies in the temporary folder, and name subst
      // as unresolved only on the way to the launcher. Promised 10200 with
      // the copy's code; the launcher ends at 1400 with the installer's.
      {"CopyInASubstTemporaryFolderIsWaitedFor", Way::Both, 300,
       {{5000, Child(250, 10050, 0, R"(C:\Media\Temp\is-1.tmp\setup.tmp)")}},
       [] {
         fake::Current().substDrives = {{'S', R"(C:\Media)"}};
         fake::Current().temporaryFolder = R"(S:\Temp\)";
       },
       10200, 5000},
      // As many copies as the table holds beside the installer and one more
      // (100 to 30050), the one left out ending last, at 30150, in the poll
      // in which the others end. The docs give the code of the waited-for
      // process that ended last, and except those that can't be opened, and
      // now those there was no room to hold before they ended: their code
      // can't be read either. Ends at 30200 with the code of the last held
      // one; woken at its end, the launcher holds it first and gives its code.
      {"CopyLeftOutEndingLastAtOnePollGivesTheLastHeldOnesCode", Way::Both, 350,
       With(Many(5000, InstallerProcessCapacity, 100, 30050), 5000 + InstallerProcessCapacity - 1,
            30150),
       [] {}, 30200, 5000 + InstallerProcessCapacity - 2},
  };
}

INSTANTIATE_TEST_SUITE_P(Found, WatchReview2, testing::ValuesIn(EachWay(FoundRows())), FollowedName());

// Which programs the launcher waits for, under odd temporary folders and
// path forms.
struct PlaceProbe {
  const char* name;
  std::string installer;
  std::string program;
  bool waitedFor;
  void (*arrange)();
};

void PrintTo(const PlaceProbe& row, std::ostream* out) { *out << row.name; }

void RunPlaceProbe(const PlaceProbe& row) {
  fake::Reset();
  constexpr DWORD Process = 5000;
  fake::OtherProcess process = fake::ProcessOf(0, Never);
  process.program = row.program;
  fake::Current().otherProcesses[Process] = process;
  row.arrange();
  InstallerPlaces places = {};
  FindInstallerPlaces(fake::Utf16(row.installer).c_str(), &places);
  HANDLE handle = OpenProcessToWatch(Process);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(ProgramPlaces(places).Of(handle) == ProgramPlace::Installers, row.waitedFor);
  CloseHandle(handle);
}

class WatchReview2Places : public testing::TestWithParam<PlaceProbe> {};

TEST_P(WatchReview2Places, IsWaitedForByTheFolderItRunsFrom) { RunPlaceProbe(GetParam()); }

void TemporaryFolderAt(const char* folder) { fake::Current().temporaryFolder = folder; }

void MappedDrive() {
  fake::Current().remoteDrives = {'Z'};
  fake::Current().driveShares = {{'Z', R"(\\fs1\users\user)"}};
}

const std::string& LongTemporaryFolder() {
  static const std::string folder = R"(C:\)" + std::string(300, 't') + R"(\)";
  return folder;
}
// GetTempPathW's longest answer: MAX_PATH units and the last backslash.
const std::string& TemporaryFolderAtMaxPath() {
  static const std::string folder = R"(C:\)" + std::string(256, 't') + R"(\)";
  return folder;
}

std::vector<PlaceProbe> PlaceRows() {
  return {
      {"TemporaryFolderThatIsTheInstallersFolder", InstallerPath, R"(D:\English\x\engine.exe)",
       true, [] { TemporaryFolderAt(R"(D:\English\)"); }},
      {"TemporaryFolderThatIsTheInstallersFolderTakesInNoInstalledProgram", InstallerPath,
       InstalledProgram, false, [] { TemporaryFolderAt(R"(D:\English\)"); }},
      // A folder that holds the installer's own is an ordinary folder.
      {"TemporaryFolderHoldingTheInstallersFolderCounts", R"(D:\Media\English\setup.exe)",
       R"(D:\Media\Tools\x.exe)", true, [] { TemporaryFolderAt(R"(D:\Media\)"); }},
      // A folder in the machine's application data holds none of its programs.
      {"TemporaryFolderInTheMachinesAppDataCounts", InstallerPath,
       R"(C:\ProgramData\Temp\x\setup.exe)", true,
       [] { TemporaryFolderAt(R"(C:\ProgramData\Temp\)"); }},
      {"ProfileInShortFormAsTheTemporaryFolderTakesInNothing", InstallerPath,
       R"(C:\Users\Michał\AppData\Local\Programs\Sorvel\sorvel.exe)", false,
       [] {
         TemporaryFolderAt(R"(C:\Users\MICHA~1\)");
         fake::Current().environment["USERPROFILE"] = R"(C:\Users\Michał)";
         fake::Current().environment["LOCALAPPDATA"] = R"(C:\Users\Michał\AppData\Local)";
         fake::Current().environment["APPDATA"] = R"(C:\Users\Michał\AppData\Roaming)";
         fake::Current().longPaths = {{R"(C:\Users\MICHA~1)", R"(C:\Users\Michał)"}};
       }},
      {"VerbatimProfileAsTheTemporaryFolderTakesInNothing", InstallerPath,
       R"(C:\Users\user\AppData\Local\Programs\Sorvel\sorvel.exe)", false,
       [] { TemporaryFolderAt(R"(\\?\C:\Users\user\)"); }},
      {"ProgramFilesNamedShortInTheEnvironmentTakesInNothing", InstallerPath,
       R"(C:\Program Files (x86)\Sorvel\sorvel.exe)", false,
       [] {
         TemporaryFolderAt(R"(C:\Program Files (x86)\)");
         fake::Current().environment["ProgramFiles"] = R"(C:\PROGRA~2)";
         fake::Current().environment["ProgramFiles(x86)"] = R"(C:\PROGRA~2)";
         fake::Current().longPaths = {{R"(C:\PROGRA~2)", R"(C:\Program Files (x86))"}};
       }},
      {"ProgramFilesAsAShortTemporaryFolderTakesInNothing", InstallerPath,
       R"(C:\Program Files\Sorvel\sorvel.exe)", false,
       [] {
         TemporaryFolderAt(R"(C:\PROGRA~1\)");
         fake::Current().longPaths = {{R"(C:\PROGRA~1)", R"(C:\Program Files)"}};
         fake::Current().files.insert(R"(C:\PROGRA~1)");
       }},
      {"LocalAppDataInOtherCaseTakesInNothing", InstallerPath,
       R"(C:\Users\user\AppData\Local\Programs\Sorvel\sorvel.exe)", false,
       [] { TemporaryFolderAt(R"(c:\USERS\user\appdata\LOCAL)"); }},
      {"SystemsTemporaryFolderAsTheUsersTakesInNoSystemProgram", InstallerPath,
       R"(C:\Windows\System32\notepad.exe)", false,
       [] { TemporaryFolderAt(R"(C:\Windows\Temp\)"); }},
      {"SystemsTemporaryFolderAsTheUsersCounts", InstallerPath,
       R"(C:\Windows\Temp\is-1.tmp\setup.tmp)", true,
       [] { TemporaryFolderAt(R"(C:\Windows\Temp\)"); }},
      {"SystemsSystemTempCounts", InstallerPath, R"(C:\Windows\SystemTemp\x\setup.exe)", true,
       [] {}},
      // The Windows Installer, however named; not a near miss beside it.
      {"WindowsInstallerInOtherCaseCounts", InstallerPath, R"(C:\WINDOWS\SYSTEM32\MSIEXEC.EXE)",
       true, [] {}},
      {"WindowsInstallerOf32BitsCounts", InstallerPath, R"(C:\Windows\SysWOW64\msiexec.exe)", true,
       [] {}},
      {"WindowsInstallerUnderAnUpperCaseWindowsFolderCounts", InstallerPath,
       R"(C:\Windows\system32\msiexec.exe)", true,
       [] { fake::Current().windowsFolder = R"(C:\WINDOWS)"; }},
      {"NearMissBesideTheWindowsInstallerTakesNothing", InstallerPath,
       R"(C:\Windows\System32\msiexec2.exe)", false, [] {}},
      // Roots, however named, count as none of the installer's places.
      {"MappedDrivesRootTakesInNothing", InstallerPath, R"(Z:\nsq1234.tmp\setup.exe)", false,
       [] {
         MappedDrive();
         TemporaryFolderAt(R"(Z:\)");
       }},
      {"MappedDrivesRootTakesInNothingNamedByItsShare", InstallerPath,
       R"(\\fs1\users\user\nsq1234.tmp\setup.exe)", false,
       [] {
         MappedDrive();
         TemporaryFolderAt(R"(Z:\)");
       }},
      {"SharesRootTakesInNothing", InstallerPath, R"(\\fs1\tmp\nsq1234.tmp\setup.exe)", false,
       [] { TemporaryFolderAt(R"(\\fs1\tmp\)"); }},
      {"VerbatimDrivesRootTakesInNothing", InstallerPath, R"(C:\nsq1234.tmp\setup.exe)", false,
       [] { TemporaryFolderAt(R"(\\?\C:\)"); }},
      {"VerbatimSharesRootTakesInNothing", InstallerPath, R"(\\fs1\tmp\nsq1234.tmp\setup.exe)",
       false, [] { TemporaryFolderAt(R"(\\?\UNC\fs1\tmp\)"); }},
      // Ordinary folders, however named, take in their copies.
      {"ShortTemporaryFolderTakesInItsCopyNamedLong", InstallerPath,
       std::string(LongProfile) + R"(\AppData\Local\Temp\is-1.tmp\setup.tmp)", true,
       ShortTemporaryFolder},
      {"LongTemporaryFolderTakesInItsCopyNamedShort", InstallerPath,
       std::string(ShortProfile) + R"(\AppData\Local\Temp\is-1.tmp\setup.tmp)", true,
       [] {
         TemporaryFolderAt(R"(C:\Users\sorvel.tester\AppData\Local\Temp\)");
         fake::Current().longPaths = {{ShortProfile, LongProfile}};
         fake::Current().files.insert(std::string(ShortProfile) +
                                      R"(\AppData\Local\Temp\is-1.tmp\setup.tmp)");
       }},
      {"VerbatimShortTemporaryFolderTakesInItsCopy", InstallerPath,
       std::string(LongProfile) + R"(\AppData\Local\Temp\is-1.tmp\setup.tmp)", true,
       [] {
         ShortTemporaryFolder();
         TemporaryFolderAt(R"(\\?\C:\Users\SORVEL~1\AppData\Local\Temp\)");
       }},
      {"TemporaryFolderInOtherCaseTakesInItsCopy", InstallerPath,
       R"(c:\users\user\appdata\local\temp\is-1.tmp\setup.tmp)", true,
       [] { TemporaryFolderAt(R"(C:\USERS\USER\APPDATA\LOCAL\TEMP\)"); }},
      {"TemporaryFolderWithoutItsLastSeparatorTakesInItsCopy", InstallerPath,
       R"(C:\Temp\is-1.tmp\setup.tmp)", true, [] { TemporaryFolderAt(R"(C:\Temp)"); }},
      {"TemporaryFolderIsAWholeName", InstallerPath, R"(C:\Temp2\setup.exe)", false,
       [] { TemporaryFolderAt(R"(C:\Temp\)"); }},
      {"LongTemporaryFolderCounts", InstallerPath, LongTemporaryFolder() + R"(x\setup.exe)", true,
       [] { TemporaryFolderAt(LongTemporaryFolder().c_str()); }},
      {"TemporaryFolderAtMaxPathCounts", InstallerPath,
       TemporaryFolderAtMaxPath() + R"(x\setup.exe)", true,
       [] { TemporaryFolderAt(TemporaryFolderAtMaxPath().c_str()); }},
      {"CopyJustPastMaxPathCounts", InstallerPath, TemporaryProgramOfLength(261), true, [] {}},
      {"CopyAtTheNameBufferCounts", InstallerPath, TemporaryProgramOfLength(PathBufferUnits - 1),
       true, [] {}},
      {"VerbatimShareOfAMappedDriveCountsByTheDrive", InstallerPath,
       R"(Z:\Temp\is-1.tmp\setup.tmp)", true,
       [] {
         MappedDrive();
         TemporaryFolderAt(R"(\\?\UNC\fs1\users\user\Temp\)");
       }},
      {"MappedTemporaryFolderTakesInItsCopyNamedByTheShare", InstallerPath,
       R"(\\fs1\users\user\Temp\is-1.tmp\setup.tmp)", true,
       [] {
         MappedDrive();
         TemporaryFolderAt(R"(Z:\Temp\)");
       }},
      // A copy deep in a temporary folder on a mapped drive: its share form
      // outgrows the buffer it was read into, and is compared whole.
      {"DeepCopyInAMappedTemporaryFolderCounts", InstallerPath,
       R"(Z:\Temp\)" + std::string(PathBufferUnits - 30, 'd') + R"(\setup.exe)", true,
       [] {
         MappedDrive();
         TemporaryFolderAt(R"(Z:\Temp\)");
       }},
      // As on XP: the machine's application data lies in All Users.
      {"AllUsersProfileTakesInNothing", InstallerPath,
       R"(C:\Documents and Settings\All Users\Application Data\Sorvel\agent.exe)", false,
       [] {
         fake::Current().environment["ALLUSERSPROFILE"] = R"(C:\Documents and Settings\All Users)";
         fake::Current().environment.erase("ProgramData");
         TemporaryFolderAt(R"(C:\Documents and Settings\All Users\)");
       }},
      // A folder that holds the Windows folder, not at a drive's top.
      {"FolderHoldingTheWindowsFolderTakesInNothing", InstallerPath,
       R"(D:\OS\Windows\System32\notepad.exe)", false,
       [] {
         fake::Current().windowsFolder = R"(D:\OS\Windows)";
         TemporaryFolderAt(R"(D:\OS\)");
       }},
      // A launcher started by its verbatim path on a mapped drive: the engine
      // is named by the share.
      {"VerbatimMappedDriveInstallerShareProgram", R"(\\?\Z:\Sorvel\English\setup.exe)",
       R"(\\fs1\media\Sorvel\English\bin\engine.exe)", true,
       [] {
         fake::Current().remoteDrives = {'Z'};
         fake::Current().driveShares = {{'Z', R"(\\fs1\media)"}};
       }},
  };
}

INSTANTIATE_TEST_SUITE_P(Probes, WatchReview2Places, testing::ValuesIn(PlaceRows()), CaseName());

// Where the review found the launcher breaking what the docs promise: a
// temporary folder on a drive that subst made took in no copy, named as
// the system names it.
std::vector<PlaceProbe> FoundPlaceRows() {
  return {
      {"SubstTemporaryFolderTakesInItsCopy", InstallerPath, R"(C:\Media\Temp\is-1.tmp\setup.tmp)",
       true,
       [] {
         fake::Current().substDrives = {{'S', R"(C:\Media)"}};
         TemporaryFolderAt(R"(S:\Temp\)");
       }},
  };
}

INSTANTIATE_TEST_SUITE_P(Found, WatchReview2Places, testing::ValuesIn(FoundPlaceRows()), CaseName());

// An installer of the longest path on a mapped drive, elevated: the shell
// gets its share form, longer than a path may be, and the engine the
// elevated tree runs from the share is waited for.
TEST(WatchReview2LongestPath, ElevatedOnAMappedDriveIsStartedAndItsEngineWaitedFor) {
  fake::Reset();
  SetupWindowFound = false;
  const std::string tail = R"(\English\setup.exe)";
  const std::string folder = std::string(MaxStartPathLength - 3 - tail.size(), 'f');
  const std::string installer = R"(Z:\)" + folder + tail;
  ASSERT_EQ(fake::Utf16(installer).size(), MaxStartPathLength);
  const std::string share = R"(\\fileserver01\installation-media)";
  fake::Current().files.insert(installer);
  fake::Current().remoteDrives = {'Z'};
  fake::Current().driveShares = {{'Z', share}};
  ElevatedStart();
  fake::Current().installerRunsForMs = 350;
  const fake::OtherProcess engine =
      Child(100, 10050, 0, share + R"(\)" + folder + R"(\English\bin\engine.exe)");
  fake::Current().otherProcesses = {{5000, engine}};
  InstallerPlaces places = {};
  FindInstallerPlaces(fake::Utf16(installer).c_str(), &places);
  const ExistingSetupWindows existing;
  const SetupStart start = StartSetupProgram(fake::Utf16(installer).c_str(), u"");
  ASSERT_NE(start.processId, SetupProgramNotStarted) << start.error;
  ASSERT_EQ(fake::Current().shellStarts.size(), 1U);
  EXPECT_EQ(fake::Current().shellStarts[0].file, share + R"(\)" + folder + tail);
  const SetupWatch watch = WaitForSetupWindow(start, places, existing);
  // The engine's end wakes the launcher.
  EXPECT_EQ(fake::Current().clockMs, 10050);
  EXPECT_NE(watch.resultProcess, nullptr);
  if (watch.resultProcess != nullptr) {
    EXPECT_EQ(GetProcessId(watch.resultProcess), 5000U);
    CloseHandle(watch.resultProcess);
  }
  CloseHandle(start.process);
}

// The installer's window (1000 to 4000) belongs to a copy; once it has
// gone, the launcher waits 10 s for the copy, whatever the clock does at
// 5000, and passes its code (3010) on, or the started installer's (1) where
// the copy outlives them.
struct OwnerProbe {
  const char* name;
  std::int64_t ownerEndsAtMs;
  std::int64_t clockStepMs;
  int status;
  std::int64_t endsNoEarlierMs;
  std::int64_t endsNoLaterMs;
};

void PrintTo(const OwnerProbe& row, std::ostream* out) { *out << row.name; }

class WatchReview2WindowOwner : public testing::TestWithParam<OwnerProbe> {};

TEST_P(WatchReview2WindowOwner, GivesItsCodeWithinItsTenSeconds) {
  const OwnerProbe& row = GetParam();
  fake::Reset();
  SetupWindowFound = false;
  constexpr DWORD Owner = 9000;
  fake::Current().modulePath = R"(D:\setup.exe)";
  fake::Current().files.insert(InstallerPath);
  fake::Window window = fake::TitledWindow(SetupWindowTitle, 1000, 4000);
  window.ownerProcessId = Owner;
  fake::Current().windows = {window};
  fake::Current().installerRunsForMs = 500;
  fake::Current().installerExitCode = 1;
  fake::Current().otherProcesses[Owner] = fake::ProcessOf(0, row.ownerEndsAtMs, 3010);
  StepClock(5000, row.clockStepMs);
  EXPECT_EQ(RunSetupLauncher(), row.status);
  EXPECT_GE(fake::Current().clockMs, row.endsNoEarlierMs);
  EXPECT_LE(fake::Current().clockMs, row.endsNoLaterMs);
}

const OwnerProbe OwnerProbes[] = {
    {"EndingWithinUnderAClockSetBack", 13900, 60000, 3010, 13900, 13900},
    {"EndingWithinUnderAClockSetForward", 13900, -Hour, 3010, 13900, 13900},
    {"EndingWithinUnderAClockSetForwardByYears", 13900, -Years, 3010, 13900, 13900},
    // No earlier than 9.5 s after the window, no later than 10 s and a poll.
    {"OutlivingUnderAClockSetBack", 15000, 60000, 1, 13500, 14200},
    {"OutlivingUnderAClockSetForward", 15000, -Hour, 1, 13500, 14200},
};

INSTANTIATE_TEST_SUITE_P(Probes, WatchReview2WindowOwner, testing::ValuesIn(OwnerProbes),
                         CaseName());

}  // namespace
