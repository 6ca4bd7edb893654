// Installer timelines that the watch's fuzzer generates, kept as rows: the
// model of the rules in docs/launcher.md and the launcher's run must both
// give the row's outcome, and the run must let go of every handle.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "tests/fuzz/watch_scenario.h"
#include "tests/unit/case_name.h"

namespace {

using watch::Never;
using watch::Place;

// How a row's run ends: hung, or at a time with a status.
struct Expected {
  bool hangs;
  std::int64_t endsAtMs;
  int status;
};

struct Row {
  const char* name;
  watch::Scenario scenario;
  Expected outcome;
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

class WatchTimeline : public testing::TestWithParam<Row> {};

TEST_P(WatchTimeline, EndsWhenAndHowTheRulesSay) {
  const Row& row = GetParam();
  std::size_t handlesLeft = 0;
  watch::Happened happened;
  const watch::Outcome run = watch::RunScenario(row.scenario, &handlesLeft, &happened);
  const watch::Outcome model = watch::ModelOutcome(row.scenario, happened);
  const std::string scenario = watch::Describe(row.scenario);
  EXPECT_TRUE(watch::Agrees(model, {row.outcome.hangs, row.outcome.endsAtMs, row.outcome.status, {}, 0}))
      << scenario << "\nthe model: " << model.endsAtMs << " with " << model.status;
  EXPECT_EQ(run.hangs, row.outcome.hangs) << scenario;
  EXPECT_EQ(run.endsAtMs, row.outcome.endsAtMs) << scenario;
  EXPECT_EQ(run.status, row.outcome.status) << scenario;
  EXPECT_EQ(handlesLeft, 0U) << scenario;
}

watch::ProcessPlan Process(int parent, std::int64_t startsAt, std::int64_t endsAt, DWORD code, Place place) {
  watch::ProcessPlan plan;
  plan.parent = parent;
  plan.startsAtMs = startsAt;
  plan.endsAtMs = endsAt;
  plan.exitCode = code;
  plan.place = place;
  return plan;
}

watch::Scenario Installer(std::int64_t endsAt, DWORD code, std::vector<watch::ProcessPlan> processes = {}) {
  watch::Scenario scenario;
  scenario.installerEndsAtMs = endsAt;
  scenario.installerExitCode = code;
  scenario.processes = std::move(processes);
  return scenario;
}

std::vector<Row> Rows() {
  return {
      // The installed program, run at the install's end, runs on.
      {"QuietInstallRunningTheProgram",
       Installer(2050, 3010, {Process(watch::StartedInstaller, 1950, Never, 7, Place::Elsewhere)}),
       {false, 2200 + 1000, 3010}},
      // cmd /c start hands over to a copy in the temporary folder and ends
      // between two polls.
      {"HandOverThroughAShortLivedMiddle",
       Installer(1050, 0,
                 {Process(watch::StartedInstaller, 310, 350, 0, Place::Elsewhere),
                  Process(0, 320, 4050, 1603, Place::TemporaryFolder)}),
       {false, 4200, 1603}},
      // A child ending in its parent's clock tick did the parent's work.
      {"ChildEndingWithItsParent",
       Installer(2050, 1, {Process(watch::StartedInstaller, 110, 2050, 3010, Place::TemporaryFolder)}),
       {false, 2200, 3010}},
  };
}

// The fuzzer's findings since its model was written from the promises.
watch::Scenario OlderProcessesBesideAnElevatedInstaller() {
  watch::Scenario scenario = Installer(2629, 7);
  scenario.start = watch::Start::Elevated;
  scenario.pathForm = watch::PathForm::Verbatim;
  watch::ProcessPlan older = Process(watch::StartedInstaller, -3622, 2796, 1602, Place::Unreadable);
  older.timesUnreadable = true;
  watch::ProcessPlan refusing = Process(watch::StartedInstaller, -1, Never, 0, Place::InstallerFolder);
  refusing.refusesToOpen = true;
  refusing.otherForm = true;
  scenario.processes = {older, refusing, refusing};
  return scenario;
}

watch::Scenario UnreadableChildOfAMiddleConfirmedLate() {
  watch::Scenario scenario = Installer(9768, 1641);
  scenario.start = watch::Start::WithoutJob;
  scenario.membershipUnanswered = true;
  scenario.clockLagMs = 44;
  watch::ProcessPlan child = Process(1, 8997, 9253, 1602, Place::InstallerFolder);
  child.timesUnreadable = true;
  scenario.processes = {Process(watch::StartedInstaller, 1816, 9768, 7, Place::WindowsInstaller),
                        Process(watch::StartedInstaller, 8997, 14962, 1, Place::Elsewhere), child};
  return scenario;
}

watch::Scenario ThreeCopiesEndingWithTheInstaller() {
  watch::Scenario scenario = Installer(5536, 7);
  scenario.start = watch::Start::WithoutJob;
  scenario.temporaryFolder = watch::TemporaryFolderKind::Profile;
  scenario.clockLagMs = 14;
  scenario.processes = {Process(watch::StartedInstaller, 0, 5536, 1602, Place::InstallerFolder),
                        Process(0, 0, 5536, 1, Place::InstallerFolder),
                        Process(watch::StartedInstaller, 0, 5536, 1602, Place::InstallerFolder)};
  return scenario;
}

// A copy in the temporary folder that the installer starts at 1,050 and
// that works until 6,050, under a wall clock set back ten minutes at 900
// ms, between the installer's start and the copy's: by snapshots, its
// creation time reads ten minutes before the installer's.
watch::Scenario CopyStartedAfterTheClockWasSetBack() {
  watch::Scenario scenario =
      Installer(2050, 0, {Process(watch::StartedInstaller, 1050, 6050, 1603, Place::TemporaryFolder)});
  scenario.start = watch::Start::WithoutJob;
  scenario.clockStepAtTicks = std::int64_t{900} * 10000;
  scenario.clockStepByMs = std::int64_t{10} * 60 * 1000;
  return scenario;
}

// A bootstrapper that starts its copy at 1 ms and ends at 3, while Wine
// still dates it 1,127 ms later than it started: the snapshot at 200, the
// first after the copy's start, reads the installer's start after the
// copy's.
watch::Scenario CopyOfAnInstallerWineDatesLate() {
  watch::Scenario scenario =
      Installer(3, 0, {Process(watch::StartedInstaller, 1, 9050, 1603, Place::TemporaryFolder)});
  scenario.start = watch::Start::WithoutJob;
  scenario.installerMisdatedForMs = 1127;
  return scenario;
}

// Elevated into another account: cmd /c start (1..2,051) hands over to a
// copy (2,050..9,050) and ends within the poll after 2,000, where it was
// last listed. Neither can be opened; the installer's own code, 7, is the
// last the launcher can read.
watch::Scenario HandOverWithinAPollUnderAnotherAccount() {
  watch::Scenario scenario = Installer(2051, 7,
                                       {Process(watch::StartedInstaller, 1, 2051, 0, Place::Elsewhere),
                                        Process(0, 2050, 9050, 1603, Place::TemporaryFolder)});
  scenario.start = watch::Start::OtherAccount;
  return scenario;
}

// An older namesake of the installer (a process whose parent had the
// installer's id before it: -4,655..9,768) ends, and its id goes to the copy
// the installer starts as it ends (9,912..20,050, in the temporary folder).
// The snapshot at 9,000 listed the older namesake under the installer's id;
// the one at 10,000 lists the copy under it, with the same id, and the
// installer no more. The copy names the held installer's id and is none of
// its older namesakes: the installer's, waited for until 20,050, with its
// code. (A launcher that remembered the id as an older namesake's for as
// long as it was listed ended at 10,000 with the installer's 1603.)
watch::Scenario CopyGivenAnOlderNamesakesId() {
  watch::Scenario scenario = Installer(9913, 1603);
  scenario.start = watch::Start::WithoutJob;
  watch::ProcessPlan older = Process(watch::StartedInstaller, -4655, 9768, 1, Place::Elsewhere);
  watch::ProcessPlan copy = Process(watch::StartedInstaller, 9912, 20050, 3010, Place::TemporaryFolder);
  copy.takesIdOf = 0;
  scenario.processes = {older, copy};
  return scenario;
}

std::vector<Row> Findings() {
  return {
      // Processes older than the installer that name its id are no children,
      // listed before it: not even one whose times can't be read is out of
      // sight.
      {"OlderProcessesAreNoChildrenWhateverTheyHide",
       OlderProcessesBesideAnElevatedInstaller(),
       {false, 2800, 7}},
      // A middle that a lagging clock leaves to a second snapshot: its child,
      // whose times can't be read, is met in the same look, and out of sight.
      {"ChildOfAMiddleConfirmedLateIsMetInTheSameLook",
       UnreadableChildOfAMiddleConfirmedLate(),
       {false, 9800 + 45000, 7}},
      // Started and ended in the same ticks: the last listed of the first
      // snapshot gives the result, whichever of them a lagging clock left to
      // a second snapshot to confirm.
      {"TiesGoToTheListsOrderWhicheverLookConfirmed",
       ThreeCopiesEndingWithTheInstaller(),
       {false, 5600, 1602}},
      // Faults the model written from the promises alone found, each put back
      // on purpose: a child of a held parent is its child whatever the clocks
      // say (found at the snapshot at 2,000, ended at 6,050)...
      {"ACopyStartedAfterTheClockWasSetBackIsTheInstallers",
       CopyStartedAfterTheClockWasSetBack(),
       {false, 6200, 1603}},
      {"ACopyOfAnInstallerWineDatesLateIsTheInstallers",
       CopyOfAnInstallerWineDatesLate(),
       {false, 9200, 1603}},
      // ...and a process that can't be opened has its children looked for in
      // the look that finds it ended (at 2,200), so that a hand-over within a
      // poll is followed: the copy is waited for while listed.
      {"AHandOverWithinAPollUnderAnotherAccountIsFollowed",
       HandOverWithinAPollUnderAnotherAccount(),
       {false, 9200, 7}},
      // Found in a clean run: an older namesake held open keeps its id, so
      // once it has ended, the copy given its id is the installer's child.
      {"ACopyGivenAnOlderNamesakesIdAsTheInstallerEndsIsItsChild",
       CopyGivenAnOlderNamesakesId(),
       {false, 20200, 3010}},
  };
}

INSTANTIATE_TEST_SUITE_P(Rows, WatchTimeline, testing::ValuesIn(Rows()), CaseName());
INSTANTIATE_TEST_SUITE_P(Findings, WatchTimeline, testing::ValuesIn(Findings()), CaseName());



// The fuzzer's seeds, and the inputs it found, each through the model and
// the launcher's run on every test run, not only while fuzzing.
std::vector<std::string> WatchSeeds() {
  std::vector<std::string> seeds;
  for (const auto& entry : std::filesystem::directory_iterator(WATCH_SEED_FOLDER)) {
    seeds.push_back(entry.path().filename().string());
  }
  std::sort(seeds.begin(), seeds.end());
  return seeds;
}

class WatchSeed : public testing::TestWithParam<std::string> {};

TEST_P(WatchSeed, EndsWhenAndHowTheRulesSay) {
  std::ifstream file(std::string(WATCH_SEED_FOLDER) + "/" + GetParam(), std::ios::binary);
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                        std::istreambuf_iterator<char>());
  ASSERT_FALSE(bytes.empty());
  const watch::Scenario scenario = watch::DecodeScenario(bytes.data(), bytes.size());
  std::size_t handlesLeft = 0;
  watch::Happened happened;
  const watch::Outcome run = watch::RunScenario(scenario, &handlesLeft, &happened);
  const watch::Outcome model = watch::ModelOutcome(scenario, happened);
  const std::string described = watch::Describe(scenario);
  EXPECT_TRUE(watch::Agrees(model, run))
      << described << "\nthe model: " << (model.hangs ? "hangs" : "ends") << " at " << model.endsAtMs
      << " with " << model.status << "\nthe run:   " << (run.hangs ? "hangs" : "ends") << " at "
      << run.endsAtMs << " with " << run.status;
  if (!run.hangs) {
    EXPECT_EQ(handlesLeft, 0U) << described;
  }
  // Woken at events besides, the run ends no later, and no sooner than
  // what it waits for.
  const watch::Outcome woken = watch::RunScenario(scenario, &handlesLeft, &happened, watch::Wakes::AtEvents);
  const watch::Outcome wokenModel = watch::ModelOutcome(scenario, happened);
  EXPECT_TRUE(watch::AgreesAtEvents(wokenModel, woken))
      << described << "\nthe model: " << (wokenModel.hangs ? "hangs" : "ends") << " at "
      << wokenModel.endsAtMs << " (from " << wokenModel.earliestMs << ") with " << wokenModel.status
      << "\nthe run woken at events: " << (woken.hangs ? "hangs" : "ends") << " at " << woken.endsAtMs
      << " with " << woken.status;
  if (!woken.hangs) {
    EXPECT_EQ(handlesLeft, 0U) << described;
  }
}

struct SeedName {
  std::string operator()(const testing::TestParamInfo<std::string>& seed) const {
    std::string name = seed.param;
    std::replace_if(
        name.begin(), name.end(),
        [](char unit) { return std::isalnum(static_cast<unsigned char>(unit)) == 0; }, '_');
    return name;
  }
};

INSTANTIATE_TEST_SUITE_P(Corpus, WatchSeed, testing::ValuesIn(WatchSeeds()), SeedName());

// The fuzzer's first finding: a run cut short while the installer's window
// stood left the window flag set, and the next watch in the process took
// the window for seen before it had come.
TEST(WatchTimelines, AWatchAfterOneCutShortStartsAfresh) {
  watch::Scenario forever = Installer(Never, 0);
  watch::WindowPlan window;
  window.shownAtMs = 1050;
  forever.windows = {window};
  std::size_t handlesLeft = 0;
  watch::Happened happened;
  ASSERT_TRUE(watch::RunScenario(forever, &handlesLeft, &happened).hangs);

  // The window goes at 3050, seen gone at 3200; the installer outlives it
  // by more than its owner's wait.
  watch::Scenario later = Installer(15050, 3010);
  window.goneAtMs = 3050;
  later.windows = {window};
  const watch::Outcome run = watch::RunScenario(later, &handlesLeft, &happened);
  EXPECT_FALSE(run.hangs);
  EXPECT_EQ(run.endsAtMs, 3200 + 10000);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(handlesLeft, 0U);
}

}  // namespace
