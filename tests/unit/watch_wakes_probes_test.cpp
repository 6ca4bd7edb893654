// Probes of the wakes, from what docs/launcher.md promises of them ("What
// wakes the launcher", "When it ends"): the end comes within the spacing of
// what ends the installer, or at the poll where no event tells; the code
// passed on is the right process's; and bursts of events cost about what
// the polls cost.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <ostream>
#include <string>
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
// The id the fake gives the started installer.
constexpr DWORD InstallerId = 4000;
// A member of the tree that refuses every open, as under another account.
constexpr DWORD UnopenedId = 5999;
// The result is not judged (several ends tie).
constexpr DWORD AnyResult = 0xFFFFFFFFU;
constexpr std::int64_t Hour = 3600LL * 1000;

enum class Way : std::uint8_t { Job, Snapshots };

// When the watch may give the launcher back: from `earliest` to `latest`.
struct Band {
  std::int64_t earliest;
  std::int64_t latest;
};

constexpr Band At(std::int64_t atMs) { return {atMs, atMs}; }
// Within the look spacing of an event at `atMs`.
constexpr Band Spaced(std::int64_t atMs) { return {atMs, atMs + LookSpacingMs}; }

struct ProbeRow {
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
};

struct FollowedProbe {
  ProbeRow row;
  Way way;
};

void PrintTo(const FollowedProbe& followed, std::ostream* out) { *out << followed.row.name; }

fake::Window Titled(std::int64_t shownAt, std::int64_t goneAt, DWORD owner = 0) {
  fake::Window window = fake::TitledWindow(SetupWindowTitle, shownAt, goneAt);
  window.ownerProcessId = owner;
  return window;
}

fake::Window HiddenAt(std::int64_t hiddenAt, fake::Window window) {
  window.hiddenAtMs = hiddenAt;
  return window;
}

void Arrange(const ProbeRow& row, Way way) {
  fake::Reset();
  SetupWindowFound = false;
  fake::Current().files.insert(InstallerPath);
  fake::Current().installerRunsForMs = row.installerRunsForMs;
  fake::Current().otherProcesses = row.processes;
  fake::Current().windows = row.windows;
  fake::Current().jobAssignmentRefused = way == Way::Snapshots;
  if (row.arrange) {
    row.arrange();
  }
}

class WakeProbe : public testing::TestWithParam<FollowedProbe> {};

TEST_P(WakeProbe, EndsInItsBandWithTheRightCode) {
  const FollowedProbe& followed = GetParam();
  Arrange(followed.row, followed.way);
  const WatchedRun run = WatchInstallerRunWhole(InstallerPath);
  const Band band = followed.way == Way::Job ? followed.row.inJob : followed.row.bySnapshots;
  EXPECT_GE(fake::Current().clockMs, band.earliest);
  EXPECT_LE(fake::Current().clockMs, band.latest);
  if (followed.row.resultFrom != AnyResult) {
    EXPECT_EQ(run.resultFrom, followed.row.resultFrom);
  }
  EXPECT_TRUE(fake::Current().openHandles.empty());
  // One thread and no allocation: the waits' handles are gathered on the
  // stack.
  EXPECT_EQ(fake::CallCount("HeapAlloc"), 0);
}

std::vector<FollowedProbe> BothWays(const std::vector<ProbeRow>& rows) {
  std::vector<FollowedProbe> followed;
  for (const Way way : {Way::Job, Way::Snapshots}) {
    for (const ProbeRow& row : rows) {
      followed.push_back({row, way});
    }
  }
  return followed;
}

struct ProbeName {
  std::string operator()(const testing::TestParamInfo<FollowedProbe>& row) const {
    return std::string(row.param.row.name) + (row.param.way == Way::Job ? "_InJob" : "_BySnapshots");
  }
};

// The tick count wraps to 0 at virtual time `atMs`.
std::function<void()> TickCountWrapsAt(std::int64_t atMs) {
  return [atMs] { fake::Current().tickCountAtZero = 0U - static_cast<DWORD>(atMs); };
}

// The wall clock steps by `byMs` (back where positive) at `atMs`.
std::function<void()> WallClockStepsAt(std::int64_t atMs, std::int64_t byMs) {
  return [atMs, byMs] {
    fake::Current().wallClockSetBackAtMs = atMs;
    fake::Current().wallClockSetBackByMs = byMs;
  };
}

// ---- Timing: the end comes at the event, within the spacing, or at the poll.

std::vector<ProbeRow> TimingRows() {
  return {
      // An end just before a poll: at once, or at the poll.
      {"EndJustBeforeAPoll", 1199, {}, {}, {}, {1199, 1200}, {1199, 1200}, 0},
      // An end at the poll's very time: the wake serves as the poll.
      {"EndAtThePoll", 1200, {}, {}, {}, At(1200), At(1200), 0},
      // An end 1 ms after a poll's look: the next look keeps the spacing.
      {"EndOneMsAfterThePoll", 1201, {}, {}, {}, Spaced(1201), Spaced(1201), 0},
      // An end at the spacing's last ms, and just past it.
      {"EndFourMsAfterThePoll", 1204, {}, {}, {}, {1204, 1205}, {1204, 1205}, 0},
      {"EndSixMsAfterThePoll", 1206, {}, {}, {}, At(1206), At(1206), 0},
      // An end just before the poll after the first look.
      {"EndJustBeforeTheFirstPoll", 199, {}, {}, {}, {199, 200}, {199, 200}, 0},
      // The tick count wraps at the poll, at the wake, in the spacing, at
      // its end, and at the poll after: the end still comes at the event.
      {"WrapAtThePollBeforeTheEnd", 1201, {}, {}, TickCountWrapsAt(1200), Spaced(1201), Spaced(1201), 0},
      {"WrapAtTheEnd", 1201, {}, {}, TickCountWrapsAt(1201), Spaced(1201), Spaced(1201), 0},
      {"WrapInTheSpacing", 1201, {}, {}, TickCountWrapsAt(1203), Spaced(1201), Spaced(1201), 0},
      {"WrapAtTheSpacingsEnd", 1201, {}, {}, TickCountWrapsAt(1206), Spaced(1201), Spaced(1201), 0},
      {"WrapWithinALongWait", 300, {{5000, Child(250, 10050)}}, {}, TickCountWrapsAt(9000), At(10050),
       At(10050), 5000},
      // A settle begun at a wake ends at the first poll after its second,
      // with the tick count wrapping inside it.
      {"SettleFromAWakeWithAWrap", 1234, {{5000, Child(100, fake::Never, 0, InstalledProgram)}}, {},
       TickCountWrapsAt(1800), At(2400), At(2400), 0},
      // The wall clock steps back or forward an hour while a copy works:
      // the wake and the code of the copy are the clock's no more.
      {"WallClockBackAnHour", 300, {{5000, Child(250, 5050)}}, {}, WallClockStepsAt(1100, Hour), At(5050),
       At(5050), 5000},
      {"WallClockForwardAnHour", 300, {{5000, Child(250, 5050)}}, {}, WallClockStepsAt(1100, -Hour),
       At(5050), At(5050), 5000},
      // A settle begun at a wake: ends at the first poll a second later.
      {"SettleFromAWake", 1234, {{5000, Child(100, fake::Never, 0, InstalledProgram)}}, {}, {}, At(2400),
       At(2400), 0},
      // A middle started in the settle hands over to a copy: its end wakes.
      {"HandOverWithinTheSettle", 1234,
       {{5000, Child(1230, 1300, 0, CommandInterpreter)}, {5001, Child(1300, 4050, 5000)}}, {}, {},
       At(4050), At(4050), 5001},
      // Two copies end 2 ms apart after a poll: the later one's code.
      {"TwoCopiesEndInTheSpacing", 300, {{5000, Child(250, 1201)}, {5001, Child(260, 1203)}}, {}, {},
       {1203, 1208}, {1203, 1208}, 5001},
      {"TwoCopiesEndInTheSpacingTurnedRound", 300, {{5000, Child(250, 1203)}, {5001, Child(260, 1201)}},
       {}, {}, {1203, 1208}, {1203, 1208}, 5000},
      // The installer and its copy end in one instant: the later started.
      {"InstallerAndCopyEndInOneInstant", 3001, {{5000, Child(250, 3001)}}, {}, {}, Spaced(3001),
       Spaced(3001), 5000},
      // The copy ends at a wake that comes after the installer's end was
      // seen at a poll; the clock set back between the two ends does not
      // turn them round: the copy's code.
      {"LaterLookWinsOverTheClock", 3199, {{5000, Child(250, 3201)}}, {}, WallClockStepsAt(3200, Hour),
       Spaced(3201), Spaced(3201), 5000},
  };
}

INSTANTIATE_TEST_SUITE_P(Timing, WakeProbe, testing::ValuesIn(BothWays(TimingRows())), ProbeName());

// ---- The job's port.

// The member that refuses every open, and the helpers 5000 on that the
// installer may run besides.
void UnopenedMember() { fake::Current().processesDenyingAccess.insert(UnopenedId); }

// The job's messages of kind `first` and up to two more kinds (0: none).
std::function<void()> UnopenedWithLost(DWORD first, DWORD second = 0, DWORD third = 0) {
  return [first, second, third] {
    UnopenedMember();
    for (const DWORD kind : {first, second, third}) {
      if (kind != 0) {
        fake::Current().jobMessagesLost.insert(kind);
      }
    }
  };
}

std::function<void()> UnopenedWithLate(std::int64_t lateByMs) {
  return [lateByMs] {
    UnopenedMember();
    fake::Current().jobMessagesLateByMs = lateByMs;
  };
}

// `count` short helpers (`program`) starting at `startsAt`, each `lasts`
// long, one every `every` ms.
std::map<DWORD, fake::OtherProcess> Helpers(DWORD count, std::int64_t startsAt, std::int64_t lasts,
                                            std::int64_t every, const char* program = CommandInterpreter) {
  std::map<DWORD, fake::OtherProcess> helpers;
  for (DWORD index = 0; index < count; ++index) {
    const std::int64_t start = startsAt + every * std::int64_t{index};
    helpers[5000 + index] = Child(start, start + lasts, 0, program);
  }
  return helpers;
}

std::map<DWORD, fake::OtherProcess> With(std::map<DWORD, fake::OtherProcess> processes, DWORD id,
                                         const fake::OtherProcess& process) {
  processes[id] = process;
  return processes;
}

std::vector<ProbeRow> PortRows() {
  const std::map<DWORD, fake::OtherProcess> unopened = {{UnopenedId, Child(100, 10050)}};
  return {
      // Each kind of the job's messages lost alone: another still wakes.
      {"NewProcessLost", 350, unopened, {}, UnopenedWithLost(JOB_OBJECT_MSG_NEW_PROCESS), At(10050),
       At(10200), 0},
      {"ExitProcessLost", 350, unopened, {}, UnopenedWithLost(JOB_OBJECT_MSG_EXIT_PROCESS), At(10050),
       At(10200), 0},
      // Every message lost: the poll.
      {"AllMessagesLost", 350, unopened, {},
       UnopenedWithLost(JOB_OBJECT_MSG_NEW_PROCESS, JOB_OBJECT_MSG_EXIT_PROCESS, JOB_OBJECT_MSG_ACTIVE_PROCESS_ZERO), At(10200), At(10200), 0},
      // The port refused: the poll.
      {"PortRefused", 350, unopened, {},
       [] {
         UnopenedMember();
         fake::Current().jobPortRefused = true;
       },
       At(10200), At(10200), 0},
      // Messages 30 ms late: the end is seen when they come, or at the poll.
      {"MessagesLate", 350, unopened, {}, UnopenedWithLate(30), Spaced(10080), At(10200), 0},
      // Messages later than the poll: the poll.
      {"MessagesLaterThanThePoll", 350, unopened, {}, UnopenedWithLate(300), At(10200), At(10200), 0},
      // The member ends at a poll's time, and just after it.
      {"UnopenedEndsAtThePoll", 350, {{UnopenedId, Child(100, 10200)}}, {}, UnopenedMember, At(10200),
       At(10200), 0},
      {"UnopenedEndsJustAfterThePoll", 350, {{UnopenedId, Child(100, 10201)}}, {}, UnopenedMember,
       Spaced(10201), At(10400), 0},
      // Two members that can't be opened end 2 ms apart.
      {"TwoUnopenedEndTwoMsApart", 350, {{UnopenedId, Child(100, 10050)}, {5998, Child(100, 10052)}}, {},
       [] {
         UnopenedMember();
         fake::Current().processesDenyingAccess.insert(5998);
       },
       {10052, 10057}, At(10200), 0},
      // A held copy outlives the member: its code, at its end.
      {"CopyOutlivesTheUnopened", 350, With(unopened, 5000, Child(250, 12050)), {}, UnopenedMember,
       At(12050), At(12050), 5000},
      // The member outlives a held copy: the copy's code, at the member's
      // end.
      {"UnopenedOutlivesACopy", 350, {{UnopenedId, Child(100, 12050)}, {5000, Child(250, 10050)}}, {},
       UnopenedMember, At(12050), At(12200), 5000},
      // A member that can't be opened starts while the installer runs: the
      // port is waited on from the look that finds it.
      {"UnopenedStartsLater", 5000, {{UnopenedId, Child(300, 6050)}}, {}, UnopenedMember, At(6050),
       At(6200), 0},
      // Its id passes on as it ends: the job no longer lists it.
      {"UnopenedsIdPassesOnAsItEnds", 350, unopened, {},
       [] {
         UnopenedMember();
         fake::Current().idsPassedOnAtMs[UnopenedId] = 10050;
       },
       At(10050), At(10200), 0},
      // A burst: 300 helpers start 5 ms before the member ends and end
      // with it, more messages than one drain may take; the member's end,
      // last of them, still wakes.
      {"BurstEndingWithTheUnopened", 350, With(Helpers(300, 3045, 5, 0), UnopenedId, Child(100, 3050)), {},
       UnopenedMember, Spaced(3050), At(3200), 0},
      // A copy starts and ends between polls while the port is waited on,
      // and its id passes to a stranger's process: the stranger is nobody's
      // to wait for.
      {"ShortCopysIdPassesToAStranger", 350,
       {{UnopenedId, Child(100, 3050)}, {5000, Child(1050, 1060)}}, {},
       [] {
         UnopenedMember();
         fake::Current().idsPassedOnAtMs[5000] = 1060;
       },
       At(3050), At(3200), 0},
  };
}

INSTANTIATE_TEST_SUITE_P(Port, WakeProbe, testing::ValuesIn(BothWays(PortRows())), ProbeName());

// ---- Handles: more held than one wait takes, and waits that fail.

// 63 copies beside the installer (ended at 1000): all end at 3050 but the
// one at `last`, which ends at 3052.
std::map<DWORD, fake::OtherProcess> CopiesOneLast(DWORD last) {
  std::map<DWORD, fake::OtherProcess> copies;
  for (DWORD index = 0; index < 63; ++index) {
    copies[5000 + index] = Child(100 + index, index == last ? 3052 : 3050);
  }
  return copies;
}

std::function<void()> WaitsFailFrom(std::int64_t atMs) {
  return [atMs] { fake::Current().waitsFailFromMs = atMs; };
}

std::vector<ProbeRow> HandleRows() {
  return {
      // The copy that ends last at any place among 63 held: its end wakes.
      {"LastOfManyFirstHeld", 1000, CopiesOneLast(0), {}, {}, {3052, 3057}, {3052, 3057}, 5000},
      {"LastOfManyMidHeld", 1000, CopiesOneLast(31), {}, {}, {3052, 3057}, {3052, 3057}, 5031},
      {"LastOfManyAt62", 1000, CopiesOneLast(61), {}, {}, {3052, 3057}, {3052, 3057}, 5061},
      {"LastOfManyLastHeld", 1000, CopiesOneLast(62), {}, {}, {3052, 3057}, {3052, 3057}, 5062},
      // Waits fail from some time on: the launcher sleeps to the polls.
      {"WaitsFailBeforeTheEnd", 1234, {}, {}, WaitsFailFrom(1000), {1234, 1400}, {1234, 1400}, 0},
      {"WaitsFailWhileACopyWorks", 300, {{5000, Child(250, 5050)}}, {}, WaitsFailFrom(2000), {5050, 5200},
       {5050, 5200}, 5000},
      {"WaitsFailWhileTheWindowStands", fake::Never, {}, {Titled(1000, 5050)}, WaitsFailFrom(2000),
       {5050, 5200}, {5050, 5200}, InstallerId},
  };
}

INSTANTIATE_TEST_SUITE_P(Handles, WakeProbe, testing::ValuesIn(BothWays(HandleRows())), ProbeName());

// ---- The window.

void DestroyEventsLost() { fake::Current().windowEventsLost = {EVENT_OBJECT_DESTROY}; }

void CopyRefuses() { fake::Current().processesDenyingAccess.insert(5000); }

std::vector<ProbeRow> WindowRows() {
  fake::Window untitled = fake::TitledWindow("", 900, 3050);
  return {
      // The window goes between polls, at a poll, and 1 ms after one.
      {"WindowGoesOffThePoll", fake::Never, {}, {Titled(1000, 5050)}, {}, At(5050), At(5050), InstallerId},
      {"WindowGoesAtThePoll", fake::Never, {}, {Titled(1000, 5200)}, {}, At(5200), At(5200), InstallerId},
      {"WindowGoesJustAfterThePoll", fake::Never, {}, {Titled(1000, 5201)}, {}, Spaced(5201),
       Spaced(5201), InstallerId},
      // Hidden, the window still stands (a hidden window counts): its
      // hiding wakes no end; its destruction does.
      {"WindowHiddenThenDestroyed", fake::Never, {}, {HiddenAt(3050, Titled(1000, 6050))}, {}, At(6050),
       At(6050), InstallerId},
      // Hidden, and its destruction's event lost: the poll, not the hiding.
      {"WindowHiddenDestroyLost", fake::Never, {}, {HiddenAt(3050, Titled(1000, 6050))},
       DestroyEventsLost, At(6200), At(6200), InstallerId},
      // Hidden 1 ms after a poll and destroyed 2 ms later, in the spacing.
      {"WindowHiddenAndDestroyedInTheSpacing", fake::Never, {}, {HiddenAt(5001, Titled(1000, 5003))}, {},
       {5003, 5008}, {5003, 5008}, InstallerId},
      // Hidden as its process ends with it: the end tells.
      {"WindowHiddenAsItsProcessEnds", 8050, {}, {HiddenAt(3050, Titled(1000, 8050))},
       DestroyEventsLost, At(8050), At(8050), InstallerId},
      // Another window of the same process goes: no end.
      {"AnotherWindowOfTheProcessGoes", fake::Never, {}, {untitled, Titled(1000, 6050)}, {}, At(6050),
       At(6050), InstallerId},
      // The same process makes the window anew in the very instant the
      // first goes: the second's going ends it.
      {"RecreatedInTheInstantBySameProcess", fake::Never, {}, {Titled(1000, 5050), Titled(5050, 8050)}, {},
       At(8050), At(8050), InstallerId},
      // The window is made anew by another process of the tree in the
      // instant the first goes: the new one's going wakes the launcher.
      {"RecreatedInTheInstantByTheCopy", fake::Never, {{5000, Child(900, fake::Never)}},
       {Titled(1000, 5050), Titled(5050, 8050, 5000)}, {}, Spaced(8050), Spaced(8050), InstallerId},
      // A second window of the title, the copy's, stands when the first
      // goes: its going wakes the launcher.
      {"CopysWindowStandsOn", fake::Never, {{5000, Child(900, fake::Never)}},
       {Titled(900, 3050), Titled(1000, 6050, 5000)}, {}, Spaced(6050), Spaced(6050), AnyResult},
      // The window's owner (the copy) ends in the instant the window goes,
      // with or without the event: its code.
      {"OwnerEndsAsTheWindowGoes", 600, {{5000, Child(500, 5050)}}, {Titled(1000, 5050, 5000)}, {},
       At(5050), At(5050), 5000},
      {"OwnerEndsAsTheWindowGoesNoEvent", 600, {{5000, Child(500, 5050)}}, {Titled(1000, 5050, 5000)},
       [] { fake::Current().windowEventsDelivered = false; }, At(5050), At(5050), 5000},
      // The owner runs on past its window: its code all the same.
      {"OwnerRunsOnPastTheWindow", 600, {{5000, Child(500, 9000)}}, {Titled(1000, 5050, 5000)}, {},
       At(5050), At(5050), 5000},
      // The owner can't be opened: the window's event still wakes.
      {"OwnerUnopenedEventDelivered", 600, {{5000, Child(500, fake::Never)}}, {Titled(1000, 5050, 5000)},
       CopyRefuses, At(5050), At(5050), 0},
      // The owner can't be opened and no event comes: the poll.
      {"OwnerUnopenedNoEvent", 600, {{5000, Child(500, 5050)}}, {Titled(1000, 5050, 5000)},
       [] {
         CopyRefuses();
         fake::Current().windowEventsDelivered = false;
       },
       At(5200), At(5200), 0},
  };
}

INSTANTIATE_TEST_SUITE_P(Window, WakeProbe, testing::ValuesIn(BothWays(WindowRows())), ProbeName());

// ---- Cost: bursts of events cost about the polls' looks and calls.

struct BurstRow {
  const char* name;
  std::map<DWORD, fake::OtherProcess> processes;
  std::function<void()> arrange;
};

struct FollowedBurst {
  BurstRow row;
  Way way;
};

void PrintTo(const FollowedBurst& followed, std::ostream* out) { *out << followed.row.name; }

struct Cost {
  std::size_t looks;
  std::size_t calls;
  std::size_t waits;
  std::int64_t endsAtMs;
};

// The cost of a run of `row`, at events or at polls alone.
Cost CostOf(const FollowedBurst& followed, fake::Wakes wakes) {
  const ProbeRow row = {followed.row.name, 20050, followed.row.processes, {}, followed.row.arrange,
                        At(0), At(0), 0};
  Arrange(row, followed.way);
  fake::Current().waitsSeeNoEvent = wakes == fake::Wakes::AtPollsOnly;
  WatchInstallerRun(InstallerPath);
  return {fake::Current().enumerationTimesMs.size(), fake::Current().calls.size(),
          fake::Current().waits.size(), fake::Current().clockMs};
}

class BurstCost : public testing::TestWithParam<FollowedBurst> {};

// The docs: bursts of short helpers cost no more looks than the polls; the
// calls, no more than twice the polls'.
TEST_P(BurstCost, StaysNearThePolls) {
  const Cost polls = CostOf(GetParam(), fake::Wakes::AtPollsOnly);
  const Cost events = CostOf(GetParam(), fake::Wakes::AtEvents);
  // The installer's own end wakes the launcher; the polls see it at theirs.
  EXPECT_EQ(events.endsAtMs, 20050);
  EXPECT_EQ(polls.endsAtMs, 20200);
  EXPECT_LE(events.looks, polls.looks + 2);
  EXPECT_LE(events.calls, 2 * polls.calls);
  RecordProperty("looks", std::to_string(events.looks) + "/" + std::to_string(polls.looks));
  RecordProperty("calls", std::to_string(events.calls) + "/" + std::to_string(polls.calls));
  RecordProperty("waits", std::to_string(events.waits) + "/" + std::to_string(polls.waits));
}

void ManyRefuse() {
  for (DWORD id = 5000; id < 5200; ++id) {
    fake::Current().processesDenyingAccess.insert(id);
  }
}

// A helper that starts 10 ms before each poll and ends `after` ms past it.
std::map<DWORD, fake::OtherProcess> HelperPerPoll(std::int64_t after) {
  return Helpers(99, SetupWindowPollMs - 10, 10 + after, SetupWindowPollMs);
}

std::vector<BurstRow> BurstRows() {
  return {
      // 200 short helpers, one every 97 ms.
      {"ShortHelpers", Helpers(200, 100, 40, 97), {}},
      // The same while a member that can't be opened stands: the port.
      {"ShortHelpersWhileThePortIsWaitedOn", With(Helpers(200, 100, 40, 97), UnopenedId, Child(50, 20050)),
       UnopenedMember},
      // 200 short helpers that can't be opened: their ends can't end the
      // wait while the installer runs.
      {"ShortUnopenedHelpers", Helpers(200, 100, 40, 97), ManyRefuse},
      // A helper seen at each poll, ending 50 ms after it.
      {"HelperPerPoll", HelperPerPoll(50), {}},
      // A helper seen at each poll, ending in the spacing after its look.
      {"HelperEndingInTheSpacing", HelperPerPoll(2), {}},
      // The same with copies in the temporary folder, waited for.
      {"CopyPerPollEndingInTheSpacing", Helpers(99, SetupWindowPollMs - 10, 12, SetupWindowPollMs, ""),
       {}},
  };
}

struct BurstName {
  std::string operator()(const testing::TestParamInfo<FollowedBurst>& row) const {
    return std::string(row.param.row.name) + (row.param.way == Way::Job ? "_InJob" : "_BySnapshots");
  }
};

std::vector<FollowedBurst> BurstsBothWays() {
  std::vector<FollowedBurst> followed;
  for (const Way way : {Way::Job, Way::Snapshots}) {
    for (const BurstRow& row : BurstRows()) {
      followed.push_back({row, way});
    }
  }
  return followed;
}

INSTANTIATE_TEST_SUITE_P(Bursts, BurstCost, testing::ValuesIn(BurstsBothWays()), BurstName());

}  // namespace
