// Installer timelines for the watch: a tree of processes and the windows
// they show, laid out for the fake of Windows in virtual time, and a model
// of what the promises of docs/launcher.md say the launcher does with each:
// when it ends and with which status. The model is written from the
// promises, never from the code it judges, and calls none of it: a process
// of the tree is the installer's from its creation while its program lies
// in the installer's places, whatever any clock says, and the model never
// asks what a look's clock made of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/windows_api.h"

namespace watch {

constexpr std::int64_t Never = INT64_MAX;

// Where a process's program lies.
enum class Place : std::uint8_t {
  InstallerFolder,   // the installer's own folder, and below
  TemporaryFolder,   // the user's temporary folder: a hand-over's copy
  WindowsInstaller,  // the system's msiexec.exe
  Elsewhere,         // the installed program, cmd.exe, a tray agent
  Unreadable,        // the system won't say
};

// What happens to a process's id between a look that lists it and the
// launcher's open: nothing, or the process ends and its id passes to a
// stranger's new process, after the look or in its very clock tick.
enum class IdFate : std::uint8_t { Own, TakenAfterTheLook, TakenInTheLooksTick };

enum class Title : std::uint8_t { Exact, Near, Other };

// How the installer is started.
enum class Start : std::uint8_t {
  InJob,           // directly, in a job of the launcher's
  WithoutJob,      // directly, where no job can be had
  Elevated,        // through the shell's elevation prompt: no job, and the
                   // elevated tree grants the watching rights alone
  OtherAccount,    // elevated into an account of its own: no process of the
                   // tree can be opened, though snapshots list them all
};

// What GetTempPathW gives.
enum class TemporaryFolderKind : std::uint8_t {
  Ordinary,   // the profile's AppData\Local\Temp
  DriveRoot,  // TMP at C:\, which holds Program Files
  Profile,    // TMP and TEMP unset: the profile, which holds a per-user install
};

// How the launcher's own path names the installer's folder.
enum class PathForm : std::uint8_t {
  Plain,     // D:\English\...
  Verbatim,  // \\?\D:\English\... (started by that path)
  Mapped,    // Z:\Sorvel\English\..., Z: mapped to \\fs1\media
};

// Owners of windows besides the installer's processes.
constexpr int Stranger = -2;
constexpr int StartedInstaller = -1;

struct ProcessPlan {
  // StartedInstaller, or the index of an earlier process.
  int parent = StartedInstaller;
  std::int64_t startsAtMs = 0;
  std::int64_t endsAtMs = Never;
  DWORD exitCode = 0;
  Place place = Place::TemporaryFolder;
  bool refusesToOpen = false;
  IdFate idFate = IdFate::Own;
  bool leavesTheJob = false;
  // Its program named in the other form of the installer's folder (the
  // share's for a mapped drive, with or without the verbatim prefix).
  bool otherForm = false;
  bool timesUnreadable = false;
  // For this long after its start the system can't name its program yet
  // (Wine, before the process has mapped it).
  std::int64_t programHiddenForMs = 0;
};

struct WindowPlan {
  Title title = Title::Exact;
  // Stranger, StartedInstaller or the index of a process.
  int owner = StartedInstaller;
  std::int64_t shownAtMs = 0;
  std::int64_t goneAtMs = Never;
};

struct Scenario {
  std::int64_t installerEndsAtMs = Never;
  DWORD installerExitCode = 0;
  Start start = Start::InJob;
  TemporaryFolderKind temporaryFolder = TemporaryFolderKind::Ordinary;
  PathForm pathForm = PathForm::Plain;
  // Neither a job's list nor a snapshot can be had; the job can't say who
  // is its member.
  bool listsFail = false;
  bool membershipUnanswered = false;
  // How far the clock a look is dated by lags behind the one that dates
  // processes (Wine's does), and a wall clock set back at a poll after every
  // process has started.
  std::int64_t clockLagMs = 0;
  std::int64_t clockSetBackAtMs = Never;
  std::int64_t clockSetBackByMs = 0;
  std::vector<ProcessPlan> processes;
  std::vector<WindowPlan> windows;
};

struct Outcome {
  // Still waiting when the run's time limit came.
  bool hangs = false;
  std::int64_t endsAtMs = 0;
  int status = 0;
};

// How long a run may last in virtual time before it counts as hung: past
// every event of a scenario (they all fall within a minute or so), the
// grace and the owner's wait.
constexpr std::int64_t RunLimitMs = 3LL * 60 * 1000;

// A scenario from arbitrary bytes: every byte string gives one, and each
// gives a timeline the system could show (a process starts while its parent
// runs, a window lives while its owner does). Event times never fall on a
// poll (a multiple of 200 ms), so no rule has to say which came first.
Scenario DecodeScenario(const std::uint8_t* data, std::size_t size);

// What the promises of docs/launcher.md say of `scenario`.
Outcome ModelOutcome(const Scenario& scenario);

// Runs the launcher's whole run against `scenario` in the fake; `handlesLeft`
// gets how many handles it left open (none once it has ended).
Outcome RunScenario(const Scenario& scenario, std::size_t* handlesLeft);

// The scenario as a line of text, for a failure's message.
std::string Describe(const Scenario& scenario);

}  // namespace watch
