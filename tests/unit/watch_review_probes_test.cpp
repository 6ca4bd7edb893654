// Situations real installers and machines give that a review of the watch
// found the launcher failing, each stated as the launcher meets it now.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "launcher/watch/installer_places.h"
#include "launcher/installer_start.h"
#include "launcher/watch/installer_watch.h"
#include "launcher/watch/setup_window.h"
#include "launcher/watch/watch_wakes.h"
#include "tests/fake/fake_windows.h"
#include "tests/unit/watch_run.h"

namespace {

constexpr char InstallerPath[] = R"(D:\English\setup.exe)";
constexpr char CommandInterpreter[] = R"(C:\Windows\System32\cmd.exe)";
constexpr char CopyInTheTemporaryFolder[] =
    R"(C:\Users\user\AppData\Local\Temp\is-2.tmp\setup.tmp)";
constexpr std::int64_t TicksPerMs = 10000;
// The id the fake gives the process the launcher starts.
constexpr DWORD StartedId = 4000;

enum class Following { Job, Snapshots };

struct Probe {
  const char* name;
  Following following;
  std::int64_t installerRunsForMs;
  std::map<DWORD, fake::OtherProcess> processes;
  void (*arrange)();
  // When the watch gives the launcher back, and the process handed back for
  // its exit code (0: none, the started one's code stands).
  std::int64_t returnsAtMs;
  DWORD resultFrom;
  // Where the launcher may meet the row in more than one way, the least it
  // must do: not end before returnsAtMs (resultFrom is then not judged).
  bool noEarlier;
};

void PrintTo(const Probe& row, std::ostream* out) { *out << row.name; }

struct ProbeName {
  std::string operator()(const testing::TestParamInfo<Probe>& row) const {
    return std::string(row.param.name) +
           (row.param.following == Following::Job ? "_InJob" : "_BySnapshots");
  }
};

class WatchProbe : public testing::TestWithParam<Probe> {
 protected:
  void SetUp() override {
    fake::Reset();
    SetupWindowFound = false;
    fake::Current().files.insert(InstallerPath);
  }
};

// Records the windows, starts the installer at virtual time 0 and watches
// it, as a run does.
TEST_P(WatchProbe, EndsWhenTheInstallerIsOver) {
  const Probe& row = GetParam();
  fake::Current().installerRunsForMs = row.installerRunsForMs;
  fake::Current().otherProcesses = row.processes;
  fake::Current().jobAssignmentRefused = row.following == Following::Snapshots;
  row.arrange();
  const DWORD resultFrom = WatchInstallerRun(InstallerPath);
  if (row.noEarlier) {
    EXPECT_GE(fake::Current().clockMs, row.returnsAtMs);
  } else {
    EXPECT_EQ(fake::Current().clockMs, row.returnsAtMs);
    EXPECT_EQ(resultFrom, row.resultFrom);
  }
  EXPECT_TRUE(fake::Current().openHandles.empty());
}

// The installer asks for elevation: the shell starts it, outside any job.
void ElevatedStart() {
  fake::Current().createProcessFails = true;
  fake::Current().createProcessError = ERROR_ELEVATION_REQUIRED;
}

// A snapshot fails right after the launcher's `after`-th, once.
void SnapshotFailsOnceAfter(int after) {
  fake::Current().callEvents = {
      {"CreateToolhelp32Snapshot", after, [] { fake::Current().snapshotFails = true; }},
      {"CreateToolhelp32Snapshot", after + 1, [] { fake::Current().snapshotFails = false; }}};
}

// Built when the suite is, not at start-up: a row's map may throw.
std::vector<Probe> ProbeRows() {
  return {
    // An older process names the installer's id as its parent's (it had the
    // id from an earlier holder), ends, and the system hands its id to the
    // copy the installer hands over to just before it ends: the copy is
    // listed under the installer's id with the very id the older one had.
    // It is the installer's child, and does the install.
    {"CopyGivenAnOlderNamesakesIdIsTheInstallers", Following::Snapshots, 700,
     {{5000, Child(-5000, 500)}},
     [] {
       fake::Stranger copy;
       copy.startsAtTicks = 600 * TicksPerMs;
       copy.endsAtMs = 10050;
       copy.parentId = StartedId;
       copy.program = CopyInTheTemporaryFolder;
       fake::Current().strangers[5000] = copy;
     },
     10050, 5000, false},
    // The second snapshot, which confirms what a look found, fails once (the
    // fifth snapshot: at the start, at 1000 and its confirming one, at
    // 1200): the copy a middle started just before it ended is either taken
    // at a later look or, as for any failed snapshot, the launcher falls back
    // on the started process and its grace. Either way it does not end while
    // the copy works.
    {"ConfirmingSnapshotFailingOnceLosesNoCopy", Following::Snapshots, 1000,
     {{5000, Child(100, 1100, 0, CommandInterpreter)}, {5001, Child(1050, 5000, 5000)}},
     [] { SnapshotFailsOnceAfter(4); }, 5000, 0, true},
    // A snapshot fails once (the third: at the start, at 400 and its
    // confirming one, at 1400) while the installer's copy, held, works on:
    // the copy can still be waited on, and the launcher waits for it.
    {"SnapshotFailingOnceWhileAHeldCopyWorks", Following::Snapshots, 300,
     {{5000, Child(100, 120000)}}, [] { SnapshotFailsOnceAfter(3); }, 120000, 5000, false},
    // cmd /c start, listed by a snapshot under the installer with the copy it
    // started listed under it, ends before the launcher opens it: the
    // snapshot still shows the copy the installer's by lineage.
    {"CopyOfAMiddleGoneBeforeItIsOpenedIsWaitedFor", Following::Snapshots, 1000,
     {{5000, Child(900, fake::Never, 0, CommandInterpreter)}, {5001, Child(950, 5000, 5000)}},
     [] {
       fake::Current().callEvents = {{"CreateToolhelp32Snapshot", 2, [] {
         fake::EndNow(5000);
         fake::Current().idsGoneBeforeOpen = {5000};
       }}};
     },
     5000, 5001, false},
    // The shell's start hands over an installer that has already ended (it
    // failed at once), and an older process that can't be opened names its
    // id: no order tells it from a child, and it has no start to judge it
    // by. It is none of the installer's: the launcher ends at once, a look's
    // spacing after the look at the start.
    {"OlderUnopenedProcessAfterAnInstallerGoneBeforeTheFirstLook", Following::Snapshots, 0,
     {{5000, Child(-5000, fake::Never)}},
     [] {
       ElevatedStart();
       fake::Current().processesDenyingAccess = {5000};
     },
     LookSpacingMs, 0, false},
  };
}

INSTANTIATE_TEST_SUITE_P(Probes, WatchProbe, testing::ValuesIn(ProbeRows()), ProbeName());

// A drive that subst made lives in the user's logon session alone, as a
// mapped drive does: the elevated session has no such letter. The shell is
// handed the folder the drive stands for, for the installer and for the
// current folder, and the installer starts.
TEST(ElevatedStartFromASubstDrive, HandsTheShellTheFolderTheDriveStandsFor) {
  fake::Reset();
  const std::string installer = R"(S:\Sorvel\English\setup.exe)";
  fake::Current().files.insert(installer);
  fake::Current().substDrives = {{'S', R"(C:\Media)"}};
  fake::Current().currentFolder = R"(S:\Sorvel)";
  ElevatedStart();
  const SetupStart start = StartSetupProgram(fake::Utf16(installer).c_str(), u"");
  EXPECT_NE(start.processId, SetupProgramNotStarted);
  EXPECT_EQ(start.error, 0U);
  ASSERT_EQ(fake::Current().shellStarts.size(), 1U);
  EXPECT_EQ(fake::Current().shellStarts[0].file, R"(C:\Media\Sorvel\English\setup.exe)");
  EXPECT_EQ(fake::Current().shellStarts[0].directory, R"(C:\Media\Sorvel)");
  if (start.process != nullptr) {
    CloseHandle(start.process);
  }
}

}  // namespace
