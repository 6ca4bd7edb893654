// Installer timelines for the watch: a tree of processes and the windows
// they show, laid out for the fake of Windows in virtual time, and a model
// of what the promises of docs/launcher.md say the launcher does with each:
// when it ends and with which status. The model is written from the
// promises alone and calls none of the launcher's code. It works from the
// ground truth of the timeline: who started whom, when, running what, which
// process can't be opened, which ids passed on; and from the looks the
// promises say come (a job sees each of its processes at the first poll it
// runs at; a snapshot sees a process that runs when it is taken). It never
// asks how a look decides: a process the promises call the installer's is
// the installer's, whatever any clock said.
#pragma once

#include "tests/fake/fake_windows.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/windows_api.h"

namespace watch {

constexpr std::int64_t Never = INT64_MAX;

// Where a process's program lies, as the generator spells it (the model
// reads the spelled path, not this).
enum class Place : std::uint8_t {
  InstallerFolder,        // the installer's own folder, and below
  TemporaryFolder,        // the user's temporary folder: a hand-over's copy
  WindowsInstaller,       // the system's msiexec.exe
  Elsewhere,              // the installed program, cmd.exe, a near miss
  Unreadable,             // the system won't say
  SystemTemporaryFolder,  // %SystemRoot%\Temp or SystemTemp
};

// What happens to a process's id between a look that lists it and the
// launcher's open: nothing, or the process ends and its id passes to a
// stranger's new process, after the look or in its very clock tick.
enum class IdFate : std::uint8_t { Own, TakenAfterTheLook, TakenInTheLooksTick };

enum class Title : std::uint8_t { Exact, Near, Other };

// How the installer is started.
enum class Start : std::uint8_t {
  InJob,         // directly, in a job of the launcher's
  WithoutJob,    // directly, where no job can be had
  Elevated,      // through the shell's elevation prompt: no job, and the
                 // elevated tree grants the watching rights alone
  OtherAccount,  // elevated into an account of its own: no process of the
                 // tree can be opened, though snapshots list them all
};

// What GetTempPathW gives: an entry of the table of folders in
// watch_scenario.cpp, each marked with whether the promises count it as
// one of the installer's places.
enum class TemporaryFolderKind : std::uint8_t {
  Ordinary,              // the profile's AppData\Local\Temp
  DriveRoot,             // C:\, which holds Program Files
  Profile,               // TMP and TEMP unset: the profile
  LocalAppData,          // is %LOCALAPPDATA%
  RoamingAppData,        // is %APPDATA%
  AppData,               // holds both
  ProgramData,           // is %ProgramData%
  ProgramDataTemp,       // a folder in it
  UsersWindows,          // a terminal server user's own Windows folder
  UsersWindowsTemp,      // its Temp
  SystemWindows,         // C:\Windows
  SystemTemp,            // C:\Windows\Temp, the system's own
  ProgramFiles,          // is %ProgramW6432%
  ProgramFilesX86,       // is %ProgramFiles(x86)%
  ProgramFilesTemp,      // a folder in it
  UsersRoot,             // C:\Users, which holds the profile
  ShortLocalTemp,        // C:\Users\user\APPDAT~1\Local\Temp
  ShortProgramFiles,     // C:\PROGRA~1
  LongNamedTemp,         // a folder with a long name, given in its 8.3 form
  VerbatimTemp,          // \\?\C:\Users\user\AppData\Local\Temp
  MappedRoot,            // Y:\, a drive that maps a folder of a share
  MappedTemp,            // Y:\Temp
  ShareRoot,             // \\fs1\users\, a share's root
  OrdinaryTop,           // C:\Temp
  ProfileTemp,           // C:\Users\user\Temp: in the profile, holding none
  AccentedTemp,          // C:\Users\michał\AppData\Local\Temp
  AccentedProfile,       // C:\Users\michał, TMP and TEMP unset
  ShortAccentedProfile,  // C:\Users\MICHA~1
  VerbatimShareTemp,     // \\?\UNC\fs1\users\user\Temp
};
constexpr std::size_t TemporaryFolderKinds = 29;

// How the launcher's own path names the installer's folder.
enum class PathForm : std::uint8_t {
  Plain,           // D:\English\...
  Verbatim,        // \\?\D:\English\... (started by that path)
  Mapped,          // Z:\Sorvel\English\..., Z: mapped to \\fs1\media
  Short,           // D:\SORVEL~1\English\..., an 8.3 name of a long one
  MappedVerbatim,  // \\?\Z:\Sorvel\English\...
};
constexpr std::size_t PathForms = 5;

// Owners of windows besides the installer's processes.
constexpr int Stranger = -2;
constexpr int StartedInstaller = -1;
constexpr int NoProcess = -3;

struct ProcessPlan {
  // StartedInstaller, or the index of an earlier process. A process that
  // starts before the process it names is no child: it had that id from an
  // earlier holder (an older namesake).
  int parent = StartedInstaller;
  std::int64_t startsAtMs = 0;
  std::int64_t endsAtMs = Never;
  DWORD exitCode = 0;
  Place place = Place::TemporaryFolder;
  bool refusesToOpen = false;
  IdFate idFate = IdFate::Own;
  bool leavesTheJob = false;
  // Its program named in the other form of its folder (the share's for a
  // mapped drive, the long one for an 8.3 name, with or without the
  // verbatim prefix), in another case, or as another near miss.
  bool otherForm = false;
  bool otherCase = false;
  std::uint8_t variant = 0;
  // The program's path grown to this many UTF-16 units (0: as it comes).
  std::size_t programUnits = 0;
  bool timesUnreadable = false;
  // For this long after its start the system can't name its program yet
  // (Wine, before the process has mapped it), or dates its creation that
  // much later than it was.
  std::int64_t programHiddenForMs = 0;
  std::int64_t misdatedForMs = 0;
  // Started with the id of this earlier process, which has ended (an id
  // handed out again within the tree); NoProcess: an id of its own.
  int takesIdOf = NoProcess;
  // The first of a run of processes alike (NoProcess: none), for telling.
  int alikeOf = NoProcess;
};

// A stranger's process (another program's, not of the tree) that is given
// the id of a process of the timeline once that one has ended and every
// handle to it is closed. It runs what looks like an installer's copy.
struct StrangerPlan {
  int takesIdOf = 0;
  std::int64_t startsAtMs = 0;
  std::int64_t endsAtMs = Never;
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
  std::int64_t installerMisdatedForMs = 0;
  Start start = Start::InJob;
  TemporaryFolderKind temporaryFolder = TemporaryFolderKind::Ordinary;
  PathForm pathForm = PathForm::Plain;
  // The installer's path grown to this many UTF-16 units (0: as it comes);
  // past 259 it can't be started.
  std::size_t installerPathUnits = 0;
  // Neither a job's list nor a snapshot can be had; the job can't say who
  // is its member.
  bool listsFail = false;
  bool membershipUnanswered = false;
  // How far the clock a look is dated by lags behind the one that dates
  // processes (Wine's does); what each call costs, in the system's 100 ns
  // ticks; where the FILETIME's low half wraps.
  std::int64_t clockLagMs = 0;
  std::int64_t callCostTicks = 0;
  std::int64_t fileTimesWrapAtMs = Never;
  // The wall clock steps by clockStepByMs (back; forward where negative)
  // at a tick, or right after the launcher's clockStepAfterOccurrence-th
  // call of clockStepAfterCall.
  std::int64_t clockStepAtTicks = Never;
  std::string clockStepAfterCall;
  int clockStepAfterOccurrence = 0;
  std::int64_t clockStepByMs = 0;
  std::vector<ProcessPlan> processes;
  std::vector<StrangerPlan> strangers;
  std::vector<WindowPlan> windows;
};

// What the run made of the world the scenario laid out: the ends of
// processes whose id passed on when the launcher opened them, the ids later
// processes were given (the one they were meant to take, or another while
// a handle to its former process was open), when the clock stepped.
struct Happened {
  std::vector<std::int64_t> processEndsAtMs;
  std::vector<DWORD> processIds;
  std::vector<DWORD> strangerIds;
  std::int64_t clockStepAtTicks = Never;
};

struct Outcome {
  // Still waiting when the run's time limit came.
  bool hangs = false;
  std::int64_t endsAtMs = 0;
  int status = 0;
  // Where the promises leave the order of ends seen at one poll to dates a
  // clock step or Wine's misdating can turn round, the other statuses they
  // allow.
  std::vector<int> otherStatuses;
  // Where events wake the launcher between its polls: the earliest it may
  // end (the end of what it waits for).
  std::int64_t earliestMs = 0;
};

// How the launcher's waits wake: at their time-outs alone, the polls the
// model follows step by step; or at every event the system gives besides.
using Wakes = fake::Wakes;

// How long a run may last in virtual time before it counts as hung: past
// every event of a scenario (they all fall within a minute or so), the
// grace and the owner's wait.
constexpr std::int64_t RunLimitMs = 3LL * 60 * 1000;

// A scenario from arbitrary bytes: every byte string gives one, and each
// gives a timeline the system could show (a process starts while its parent
// runs, a window lives while its owner does). Event times never fall on a
// poll (a multiple of 200 ms), so no rule has to say which came first.
Scenario DecodeScenario(const std::uint8_t* data, std::size_t size);

// The world as laid out, for a scenario whose run changed nothing of it.
Happened AsLaidOut(const Scenario& scenario);

// What the promises of docs/launcher.md say of `scenario`, in the world
// its run made of it.
Outcome ModelOutcome(const Scenario& scenario, const Happened& happened);

// Runs the launcher's whole run against `scenario` in the fake; `handlesLeft`
// gets how many handles it left open (none once it has ended), `happened`
// what the run made of its world.
Outcome RunScenario(const Scenario& scenario, std::size_t* handlesLeft, Happened* happened,
                    Wakes wakes = Wakes::AtPollsOnly);

// Whether a run's outcome is one the model allows: where it woke at polls
// alone, the very outcome; where events woke it, an end no sooner than what
// the polls wait for ended (a wake may see more than the polls, and wait
// longer, or give another's code).
bool Agrees(const Outcome& model, const Outcome& run);
bool AgreesAtEvents(const Outcome& model, const Outcome& run);

// The scenario as a line of text, for a failure's message.
std::string Describe(const Scenario& scenario);

}  // namespace watch
