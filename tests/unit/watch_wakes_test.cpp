// The watch ends at the event that ends the installer, not at the poll
// after it: a held process's end, the job's messages, the window's going.
// Where the system drops an event, or gives none, the poll still ends it.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "launcher/installer_start.h"
#include "launcher/watch/installer_places.h"
#include "launcher/watch/installer_watch.h"
#include "launcher/watch/setup_window.h"
#include "launcher/watch/watch_wakes.h"
#include "tests/fake/fake_windows.h"
#include "tests/unit/case_name.h"
#include "tests/unit/watch_run.h"

namespace {

constexpr char InstallerPath[] = R"(D:\English\setup.exe)";
constexpr char CommandInterpreter[] = R"(C:\Windows\System32\cmd.exe)";

enum class Way { Job, Snapshots };

struct WakeRow {
  const char* name;
  std::int64_t installerRunsForMs;
  std::map<DWORD, fake::OtherProcess> processes;
  std::vector<fake::Window> windows;
  void (*arrange)();
  // When the watch gives the launcher back, by each way of following.
  std::int64_t inJobAtMs;
  std::int64_t bySnapshotsAtMs;
  // The process handed back for its exit code (0: none, the started one's
  // code stands).
  DWORD resultFrom;
};

struct FollowedRow {
  WakeRow row;
  Way way;
};

void PrintTo(const FollowedRow& followed, std::ostream* out) { *out << followed.row.name; }

fake::Window Titled(std::int64_t shownAt, std::int64_t goneAt) {
  return fake::TitledWindow(SetupWindowTitle, shownAt, goneAt);
}

// Starts the installer at virtual time 0 and watches it, as a run does;
// returns the process handed back for its exit code (0: none).
DWORD Watch() { return WatchInstallerRun(InstallerPath); }

void Arrange(const FollowedRow& followed) {
  fake::Reset();
  SetupWindowFound = false;
  fake::Current().files.insert(InstallerPath);
  fake::Current().installerRunsForMs = followed.row.installerRunsForMs;
  fake::Current().otherProcesses = followed.row.processes;
  fake::Current().windows = followed.row.windows;
  fake::Current().jobAssignmentRefused = followed.way == Way::Snapshots;
  followed.row.arrange();
}

class WatchWakesAtTheEvent : public testing::TestWithParam<FollowedRow> {};

TEST_P(WatchWakesAtTheEvent, EndsWhenTheEventComes) {
  const FollowedRow& followed = GetParam();
  Arrange(followed);
  const DWORD resultFrom = Watch();
  EXPECT_EQ(fake::Current().clockMs,
            followed.way == Way::Job ? followed.row.inJobAtMs : followed.row.bySnapshotsAtMs);
  EXPECT_EQ(resultFrom, followed.row.resultFrom);
  EXPECT_TRUE(fake::Current().openHandles.empty());
  // No wait outlasts a poll.
  for (const DWORD waited : fake::Current().waits) {
    EXPECT_LE(waited, SetupWindowPollMs);
  }
}

// `count` children that can't be opened, from `startsAt` to `endsAt`.
std::map<DWORD, fake::OtherProcess> Unopened(DWORD count, std::int64_t startsAt, std::int64_t endsAt) {
  std::map<DWORD, fake::OtherProcess> children;
  for (DWORD id = 5000; id < 5000 + count; ++id) {
    children[id] = Child(startsAt, endsAt);
  }
  return children;
}

void ChildrenRefuse() {
  for (DWORD id = 5000; id < 5100; ++id) {
    fake::Current().processesDenyingAccess.insert(id);
  }
}

// `count` copies of the installer at once, from 100 ms, each ending a
// millisecond after the one before from `firstEndsAt` on.
std::map<DWORD, fake::OtherProcess> CopiesEndingInTurn(DWORD count, std::int64_t firstEndsAt) {
  std::map<DWORD, fake::OtherProcess> copies;
  for (DWORD index = 0; index < count; ++index) {
    copies[5000 + index] = Child(100, firstEndsAt + index);
  }
  return copies;
}

std::vector<WakeRow> WakeRows() {
  return {
      // The installer's own end, between two polls.
      {"InstallersEndOffThePoll", 1234, {}, {}, [] {}, 1234, 1234, 0},
      // A copy in the temporary folder works on after the installer.
      {"CopysEnd", 300, {{5000, Child(250, 10050)}}, {}, [] {}, 10050, 10050, 5000},
      // The installer hands over in the very instant it ends: the look its
      // end wakes lists the copy.
      {"HandOverInTheInstantOfTheEnd", 1000, {{5000, Child(1000, 5050)}}, {}, [] {}, 5050, 5050, 5000},
      // cmd /c start: the middle ends a millisecond after starting the copy.
      {"HandOverThroughAMiddle", 300,
       {{5000, Child(250, 1101, 0, CommandInterpreter)}, {5001, Child(1100, 7050, 5000)}}, {}, [] {},
       7050, 7050, 5001},
      // A process that can't be opened: in the job its end is the job's
      // message; by snapshots only a poll's look sees it.
      {"UnopenedMembersEnd", 350, Unopened(3, 100, 10050), {}, ChildrenRefuse, 10050, 10200, 0},
      // The system drops the job's message of that end, and the one that no
      // member is left: the poll ends it.
      {"UnopenedMembersEndWithItsMessagesLost", 350, Unopened(3, 100, 10050), {},
       [] {
         ChildrenRefuse();
         fake::Current().jobMessagesLost = {JOB_OBJECT_MSG_EXIT_PROCESS, JOB_OBJECT_MSG_ACTIVE_PROCESS_ZERO};
       },
       10200, 10200, 0},
      // Only the message that no member is left is dropped: the end's own
      // message still wakes the launcher.
      {"UnopenedMembersEndWithoutTheLastMessage", 350, Unopened(3, 100, 10050), {},
       [] {
         ChildrenRefuse();
         fake::Current().jobMessagesLost = {JOB_OBJECT_MSG_ACTIVE_PROCESS_ZERO};
       },
       10050, 10200, 0},
      // The job can't be tied to a port: its processes' handles still wake.
      {"JobWithoutAPort", 300, {{5000, Child(250, 10050)}}, {},
       [] { fake::Current().jobPortRefused = true; }, 10050, 10050, 5000},
      // Every wait runs to its time-out: the polls alone end it.
      {"NoEventAtAll", 300, {{5000, Child(250, 10050)}}, {},
       [] { fake::Current().waitsSeeNoEvent = true; }, 10200, 10200, 5000},
      // More processes held than one wait takes (63 copies beside the
      // installer, which has ended): as they end, the last ones come into
      // the wait, and the last end wakes the launcher.
      {"MoreHeldThanOneWaitTakes", 1000, CopiesEndingInTurn(63, 2000), {}, [] {}, 2062, 2062, 5062},
      // The window closes while its process runs on: its destruction wakes
      // the launcher.
      {"WindowClosingWhileItsProcessRunsOn", fake::Never, {}, {Titled(1000, 5050)}, [] {}, 5050, 5050, 0},
      // As under Wine, which tells no window's destruction: the poll.
      {"WindowClosingWithoutAnEvent", fake::Never, {}, {Titled(1000, 5050)},
       [] { fake::Current().windowEventsDelivered = false; }, 5200, 5200, 0},
      // The window closes as its process ends, in the same instant: the
      // process's end tells, event or none.
      {"WindowClosingAsItsProcessEnds", 5050, {}, {Titled(1000, 5050)},
       [] { fake::Current().windowEventsDelivered = false; }, 5050, 5050, 0},
      // A splash of the title stands only between two polls, as the
      // installer's end wakes the launcher: the wake is no poll, and the
      // copy it hands over to is waited for.
      {"SplashBetweenPollsAtAWake", 1050, {{5000, Child(1010, 5050)}},
       {fake::TitledWindow(SetupWindowTitle, 1020, 1060)}, [] {}, 5050, 5050, 5000},
      // The window hides and another of the title stands on: no end.
      {"WindowGoingWhileAnotherStands", fake::Never, {}, {Titled(1000, 3050), Titled(900, 6050)}, [] {},
       6050, 6050, 0},
  };
}

std::vector<FollowedRow> BothWays(const std::vector<WakeRow>& rows) {
  std::vector<FollowedRow> followed;
  for (const Way way : {Way::Job, Way::Snapshots}) {
    for (const WakeRow& row : rows) {
      followed.push_back({row, way});
    }
  }
  return followed;
}

struct FollowedName {
  std::string operator()(const testing::TestParamInfo<FollowedRow>& row) const {
    return std::string(row.param.row.name) + (row.param.way == Way::Job ? "_InJob" : "_BySnapshots");
  }
};

INSTANTIATE_TEST_SUITE_P(Wakes, WatchWakesAtTheEvent, testing::ValuesIn(BothWays(WakeRows())), FollowedName());

// An installer that runs 200 short helpers one after another (a `cmd /c`
// a file) while it works: their starts and ends wake the launcher, but
// bring no look of their own; the looks stay those of the polls.
TEST(WatchWakes, ShortHelpersCostNoMoreLooksThanThePolls) {
  for (const Way way : {Way::Job, Way::Snapshots}) {
    std::map<DWORD, fake::OtherProcess> helpers;
    for (DWORD index = 0; index < 200; ++index) {
      const std::int64_t startsAt = 100 + 97 * std::int64_t{index};
      helpers[5000 + index] = Child(startsAt, startsAt + 40, 0, CommandInterpreter);
    }
    Arrange({{"", 20050, helpers, {}, [] {}, 0, 0, 0}, way});
    Watch();
    EXPECT_EQ(fake::Current().clockMs, 20050);
    // A poll every 200 ms (and the look that ends it), however many wakes.
    const std::size_t polls = 20050 / SetupWindowPollMs + 2;
    EXPECT_LE(fake::Current().enumerationTimesMs.size(), polls + 1);
    EXPECT_GT(fake::Current().waits.size(), polls);
  }
}

// A minute of an installer that shows no window, followed through its job,
// costs the title polls and, between them, one wait each: a wait tells
// which of the processes it took run, so no poll asks them again, and what
// they start is looked for once a second (the job's count
// of processes), as by snapshots. The job gets no port while every member
// can be opened.
TEST(WatchWakes, AQuietMinuteCostsAWaitAPollAndALookASecond) {
  for (const Way way : {Way::Job, Way::Snapshots}) {
    Arrange({{"", 60050, {}, {}, [] {}, 0, 0, 0}, way});
    Watch();
    EXPECT_EQ(fake::Current().clockMs, 60050);
    // Never asked: the wait that its end woke told it.
    EXPECT_EQ(fake::CallCount("WaitForSingleObject"), 0);
    // The first look, with the job's list, at the start; one a second; and
    // the one its end brings.
    EXPECT_EQ(fake::CallCount("QueryInformationJobObject"), way == Way::Job ? 2 + 60 + 1 : 0);
    EXPECT_EQ(fake::CallCount("CreateToolhelp32Snapshot"), way == Way::Job ? 0 : 1 + 60 + 1);
    // No port: the handles held tell every end that matters.
    EXPECT_EQ(fake::CallCount("CreateIoCompletionPort"), 0);
  }
}

// Helpers that run one program are judged by it once: naming a program in
// the form it is compared in asks the file system about every folder on its
// way, which under Wine costs more than the rest of a look.
TEST(WatchWakes, HelpersOfOneProgramAreJudgedByItOnce) {
  for (const Way way : {Way::Job, Way::Snapshots}) {
    int namings[2] = {};
    for (const DWORD helperCount : {1U, 40U}) {
      std::map<DWORD, fake::OtherProcess> helpers;
      for (DWORD index = 0; index < helperCount; ++index) {
        // Each runs across a look, so that each is held.
        const std::int64_t startsAt = 900 + 1000 * std::int64_t{index};
        helpers[5000 + index] = Child(startsAt, startsAt + 300, 0, CommandInterpreter);
      }
      Arrange({{"", 41050, helpers, {}, [] {}, 0, 0, 0}, way});
      Watch();
      EXPECT_EQ(fake::Current().clockMs, 41050);
      namings[helperCount == 1 ? 0 : 1] = fake::CallCount("GetLongPathNameW");
    }
    EXPECT_EQ(namings[1], namings[0]);
    EXPECT_GE(fake::CallCount("OpenProcess"), 40);
  }
}

// The tick count wraps (49.7 days after the system started) during the
// watch: the poll's time and a settle's still come as they should.
TEST(WatchWakes, TheTickCountWrapping) {
  for (const Way way : {Way::Job, Way::Snapshots}) {
    Arrange({{"", 500, {{5000, Child(100, fake::Never, 0, R"(C:\Program Files\Sorvel\sorvel.exe)")}}, {},
              [] { fake::Current().tickCountAtZero = 0xFFFFFFFFU - 700U; }, 0, 0, 0},
             way});
    Watch();
    // The installer's end wakes the launcher, and the installed program
    // running on brings the second's settle, to the poll after it.
    EXPECT_EQ(fake::Current().clockMs, 1600);
  }
}

}  // namespace
