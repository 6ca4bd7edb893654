// A scripted stand-in for the Windows calls the launcher makes, so that its
// logic runs natively under unit tests, sanitizers and fuzzers. Time is
// virtual: Sleep advances the clock, and windows and processes come and go on
// a timeline the test lays out beforehand.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/windows_api.h"

namespace fake {

constexpr std::int64_t Never = INT64_MAX;

struct Window {
  std::string title;
  std::int64_t shownAtMs = 0;
  std::int64_t goneAtMs = Never;
  bool visible = true;
  // Reading the title fails, as for a window of a hung process.
  bool titleUnreadable = false;
  bool minimized = false;
  // The process that owns it: 0 for the first the launcher started, or one
  // of State::otherProcesses, as after a hand-over.
  DWORD ownerProcessId = 0;
  // The index of an earlier window whose handle the system hands out again
  // for this one, once that one is gone; -1 for a handle of its own.
  int reusesHandleOf = -1;
  // From this time on the window stands hidden (its process hid it, as one
  // does while it works on unseen): IsWindowVisible says so, and a hook for
  // its owner is handed EVENT_OBJECT_HIDE.
  std::int64_t hiddenAtMs = Never;
};

// A process the launcher did not start, such as the second process of a
// hand-over.
struct OtherProcess {
  std::int64_t endsAtMs = Never;
  DWORD exitCode = 0;
  // The process that started it: 0 for the first the launcher started, or
  // any other id (another of State::otherProcesses, or a stranger's).
  DWORD parentId = 0;
  std::int64_t startsAtMs = 0;
  // The program it runs (QueryFullProcessImageNameW); empty: a copy of the
  // installer in the temporary folder, as a hand-over makes. Or it can't be
  // read.
  std::string program;
  bool programUnreadable = false;
  // For this long after its start the system can't name its program yet, as
  // Wine can't before the process has mapped it.
  std::int64_t programHiddenForMs = 0;
  // Started to break away from the launcher's job, with its own descendants.
  bool leavesTheJob = false;
  // For this long after its start its creation time reads that much later
  // than it was, later than a child it started meanwhile, as Wine dates a
  // process just made.
  std::int64_t misdatedForMs = 0;
};

inline OtherProcess ProcessOf(std::int64_t startsAtMs, std::int64_t endsAtMs, DWORD exitCode = 0,
                              DWORD parentId = 0) {
  OtherProcess process;
  process.startsAtMs = startsAtMs;
  process.endsAtMs = endsAtMs;
  process.exitCode = exitCode;
  process.parentId = parentId;
  return process;
}

// A later process that is given the id of one of State::otherProcesses
// once that one has ended, as the system hands ids out again: a stranger's,
// or another of the tree's. It starts at `startsAtTicks` (the system's 100 ns
// ticks from virtual time 0) and may end in turn. The system reuses an id
// only once every handle to its former process is closed: where one is
// still open when it starts, it gets `idWhileHeld` instead.
struct Stranger {
  std::int64_t startsAtTicks = 0;
  std::int64_t endsAtMs = INT64_MAX;
  DWORD exitCode = 0;
  DWORD parentId = 1000;
  // What it runs; empty: State::strangerProgram.
  std::string program;
  DWORD idWhileHeld = 0;
  // It refuses OpenProcess, as a process of another account does.
  bool refusesToOpen = false;
  // A process of the installer's tree (its parent is one) started in the
  // launcher's job: the job counts and lists it, and IsProcessInJob says so.
  bool joinsTheJob = false;
  // The id it was given once it started (0 before).
  DWORD id = 0;
};

// What happens right after the launcher's `occurrence`-th call of `call`
// (counted from the test's start), before its next call: a process ends,
// an id passes on, the wall clock steps.
struct CallEvent {
  std::string call;
  int occurrence = 1;
  std::function<void()> action;
  int seen = 0;
};

// The process id the launcher itself runs as, and that of a stranger
// (Explorer, say) that every process snapshot lists besides.
constexpr DWORD LauncherProcessId = 3000;
constexpr DWORD StrangerProcessId = 1000;

// A session ProcessIdToSessionId can't tell.
constexpr DWORD UnreadableSession = 0xFFFFFFFFU;

inline Window TitledWindow(std::string title, std::int64_t shownAtMs, std::int64_t goneAtMs) {
  Window window;
  window.title = std::move(title);
  window.shownAtMs = shownAtMs;
  window.goneAtMs = goneAtMs;
  return window;
}

// The fake keeps every path and text as UTF-8, so tests can spell them
// plainly; the wide calls convert at the boundary, as the system would.
std::u16string Utf16(const std::string& utf8);
std::string Utf8(const char16_t* utf16);
std::string Utf8(const char16_t* utf16, std::size_t units);

struct StartedProcess {
  std::string applicationName;
  std::string commandLine;
  bool processHandleInheritable = false;
  bool threadHandleInheritable = false;
  BOOL inheritHandles = FALSE;
  DWORD creationFlags = 0;
  bool environmentInherited = false;
  bool currentDirectoryInherited = false;
  STARTUPINFOW startupInfo = {};
  std::int64_t startedAtMs = 0;
  DWORD processId = 0;
  HANDLE process = nullptr;
  HANDLE thread = nullptr;
  // ResumeThread was called on its first thread; and the job it joined, if
  // any, while its thread was still suspended.
  bool resumed = false;
  bool joinedWhileSuspended = false;
};

struct ShellStart {
  std::string verb;
  std::string file;
  bool hasParameters = false;
  std::string parameters;
  std::string directory;
  bool hasDirectory = false;
  ULONG mask = 0;
  int show = 0;
  HWND owner = nullptr;
  // Whether COM was set up on the thread while the shell ran.
  bool comReady = false;
};

struct RegistryValue {
  DWORD type = 0;
  std::vector<BYTE> data;
};

struct MessageBoxCall {
  HWND owner = nullptr;
  std::string text;
  std::string caption;
  UINT type = 0;
  // The files LoadLibraryExA had been asked for when the box was shown.
  std::set<std::string> librariesLoaded;
};

struct LibraryLoad {
  std::string file;
  DWORD flags = 0;
};

struct State {
  // GetCommandLineA, as the system hands it over, and GetCommandLineW, the
  // same line in UTF-16 (kept while the test runs).
  std::string commandLine = "D:\\setup.exe";
  std::u16string wideCommandLine;
  // GetProcAddress: the calls this system lacks, as an older Windows lacks
  // SetDefaultDllDirectories; every other call the launcher looks up is there.
  std::set<std::string> missingCalls;
  // SetDefaultDllDirectories (which answers FALSE when restricting fails) and
  // SetDllDirectoryA, with what they were given.
  bool restrictingSearchFails = false;
  // GetModuleFileNameA and GetModuleFileNameW, and what GetLastError tells
  // after they failed.
  bool moduleFileNameFails = false;
  DWORD moduleFileNameError = 0;
  // CreateProcessA
  bool createProcessFails = false;
  // WaitForSingleObject fails on every handle, as on one it cannot wait on.
  bool waitFails = false;
  // GetThreadLocale
  LCID threadLocale = 0x0409;
  std::vector<DWORD> defaultDllDirectories;
  std::vector<std::string> dllDirectories;
  // GetSystemDirectoryA; empty: the call fails.
  std::string systemFolder = R"(C:\Windows\system32)";
  // LoadLibraryExA, by the file asked for; files named here fail to load.
  std::vector<LibraryLoad> libraryLoads;
  std::set<std::string> unloadableLibraries;
  std::string modulePath = "D:\\setup.exe";
  // GetFileAttributesW: the files that exist, and what GetLastError tells
  // for any other.
  std::set<std::string> files;
  DWORD missingFileError = 2;
  // What GetLastError tells after CreateProcessA failed; an installer that
  // needs elevation gets ERROR_ELEVATION_REQUIRED.
  DWORD createProcessError = 5;
  // ShellExecuteExW: the error that fails its starts (0: none), or a
  // failure that leaves GetLastError as it was.
  DWORD shellStartError = 0;
  bool shellStartFailsWithoutACode = false;
  std::int64_t installerRunsForMs = Never;
  // GetExitCodeProcess of a process the launcher started, once it ended.
  DWORD installerExitCode = 0;
  std::vector<StartedProcess> started;
  // OpenProcess: processes by id besides those the launcher started; what
  // was asked, and for which ids; and refusals, all of them or the limited
  // query right alone (as systems before Vista refuse it).
  std::map<DWORD, OtherProcess> otherProcesses;
  std::vector<DWORD> openProcessAccess;
  std::vector<DWORD> openProcessIds;
  bool openProcessFails = false;
  bool limitedQueryRefused = false;
  // CreateToolhelp32Snapshot fails; GetProcessTimes fails, for every
  // process or for these.
  bool snapshotFails = false;
  bool processTimesFail = false;
  std::set<DWORD> processTimesFailFor;
  // Snapshots list the processes in the order they were made, as the system
  // does; or the newest first.
  bool snapshotsListNewestFirst = false;
  // OpenProcess grants no more than these rights (0: any), as an elevated
  // process grants one of the same user that isn't (no read up).
  DWORD openProcessAccessLimit = 0;
  // Between a process snapshot (or a job's list) and OpenProcess: these
  // processes end, and their ids go to new processes of strangers or to
  // nobody.
  std::set<DWORD> idsTakenBeforeOpen;
  std::set<DWORD> idsGoneBeforeOpen;
  // Like idsTakenBeforeOpen, but the stranger's process started in the very
  // clock tick of the listing.
  std::set<DWORD> idsTakenInTheSameTick;
  // Ids that pass, once their process has ended, to a stranger's new
  // process at that time; snapshots list it under the stranger's id.
  std::map<DWORD, std::int64_t> idsPassedOnAtMs;
  // What every stranger's process runs.
  std::string strangerProgram = R"(C:\Windows\explorer.exe)";
  // These refuse OpenProcess (ERROR_ACCESS_DENIED).
  std::set<DWORD> processesDenyingAccess;
  // The ids each process snapshot listed.
  std::vector<std::vector<DWORD>> snapshots;
  // Spans of virtual time [from, to) in which every process snapshot and
  // every read of a job's list fails, as on a busy machine; a job's count
  // still reads.
  std::vector<std::pair<std::int64_t, std::int64_t>> looksFailDuringMs;
  // WaitForSingleObject calls that could block, by their time-outs.
  std::vector<DWORD> blockingWaits;
  // CreateMutexW: the names asked for; another launcher holds the mutex;
  // the call refuses access (GetLastError 5) or fails otherwise.
  std::vector<std::string> mutexNames;
  bool mutexHeldElsewhere = false;
  bool mutexAccessDenied = false;
  bool mutexFails = false;
  // WNetGetUniversalNameW's provider leaves its text without an end (see
  // universalNameTakesMs).
  bool universalNameUnterminated = false;
  // SetForegroundWindow and ShowWindow, as called.
  std::vector<HWND> foregroundWindows;
  std::vector<int> showCommands;
  // GetDriveTypeW: the drive letters that are mapped network drives, and
  // WNetGetUniversalNameW: the share each maps (none: the call fails).
  std::set<char> remoteDrives;
  std::map<char, std::string> driveShares;
  // Drives that subst made, by letter: the folder each stands for. Their
  // letters live in the user's logon session alone, as a mapped drive's do:
  // GetDriveTypeW calls them fixed, and the shell's elevated start, whose
  // session lacks them, fails with ERROR_PATH_NOT_FOUND for a file or a
  // folder on one.
  std::map<char, std::string> substDrives;
  std::vector<std::string> universalNameQueries;
  // Each WNetGetUniversalNameW takes this long (a share that doesn't
  // answer); and the provider fills the buffer it was given with text and
  // no end, as a faulty one may.
  std::int64_t universalNameTakesMs = 0;
  // GetCurrentDirectoryW
  std::string currentFolder = R"(C:\Users\user\Downloads)";
  // GetTempPathW (empty: the call fails), and GetLongPathNameW: the long
  // forms of short paths (any other path is its own long form).
  std::string temporaryFolder = R"(C:\Users\user\AppData\Local\Temp\)";
  std::map<std::string, std::string> longPaths;
  // GetUserObjectInformationW on the window station: not visible (a
  // service's), or the question fails.
  bool windowStationHidden = false;
  bool windowStationUnreadable = false;
  // Jobs: CreateJobObjectW fails; SetInformationJobObject refuses the
  // limits; AssignProcessToJobObject refuses (as for a launcher in a job
  // that can't nest); QueryInformationJobObject fails; IsProcessInJob can't
  // answer (as Wine's for the limited query right). ResumeThread fails.
  bool jobCreationFails = false;
  bool jobLimitsRefused = false;
  bool jobAssignmentRefused = false;
  bool jobListFails = false;
  bool jobMembershipUnanswered = false;
  bool resumeFails = false;
  std::vector<ShellStart> shellStarts;
  // The shell starts the program but hands over no process handle.
  bool shellGivesNoHandle = false;
  // Fails the fetch of data (not the size query), as after a concurrent change.
  bool valueFetchFails = false;
  // The value is replaced by valueAtFetch between the size query and the fetch.
  bool valueChangesBeforeFetch = false;
  // QueryInformationJobObject fails for a job's count of processes.
  bool jobCountFails = false;
  // CoInitializeEx's result, and the balance of its calls with CoUninitialize.
  HRESULT comInitializeResult = 0;
  int comInitialized = 0;
  // GetLastError
  DWORD lastError = 0;
  // EnumWindows: the top-level windows over time.
  std::vector<Window> windows;
  // Sleep and the virtual clock; a run past the limit is a hung launcher.
  // GetSystemTimeAsFileTime lags behind the clock that dates processes by
  // this much, as Wine's does.
  std::int64_t clockMs = 0;
  std::int64_t systemClockLagsMs = 0;
  // Each call the launcher makes costs this many of the system's 100 ns
  // ticks, so that two calls in one millisecond read two times; the ticks
  // spent since the clock last moved a whole millisecond (they never carry
  // into the next one).
  std::int64_t callCostTicks = 0;
  std::int64_t ticksIntoMs = 0;
  // Events at the launcher's calls; the later processes that take ids of
  // State::otherProcesses, by the id they take.
  std::vector<CallEvent> callEvents;
  std::map<DWORD, Stranger> strangers;
  // FILETIMEs at virtual time 0: a day in 2026 (as the system dates them,
  // its high part and all).
  std::uint64_t fileTimeAtZero = 134100000000000000ULL;
  // For this long after the start, the started installer's creation time
  // reads that much later than it was, as Wine dates a process just made.
  std::int64_t installerMisdatedForMs = 0;
  // A wall clock set back at a tick (SetWallClockBackNow), by
  // wallClockSetBackByMs.
  std::int64_t wallClockSetBackAtTicks = INT64_MAX;
  // The wall clock is set back by this much at that time: its readings, and
  // the creation and exit times of processes stamped after it, lie so much
  // earlier.
  std::int64_t wallClockSetBackAtMs = Never;
  std::int64_t wallClockSetBackByMs = 0;
  std::int64_t clockLimitMs = 10LL * 60 * 1000;
  std::vector<DWORD> sleeps;
  // MsgWaitForMultipleObjectsEx: the time-out of each wait, and how many
  // handles it was given. A process handle is signalled at its process's
  // end, a job's completion port while a message waits in it, the thread's
  // queue while a window event waits for it.
  std::vector<DWORD> waits;
  std::vector<DWORD> waitHandleCounts;
  // Jobs tied to a completion port post JOB_OBJECT_MSG_NEW_PROCESS,
  // JOB_OBJECT_MSG_EXIT_PROCESS and JOB_OBJECT_MSG_ACTIVE_PROCESS_ZERO at
  // their times from the tie on; the system may drop any of them: these
  // kinds are dropped always. And the messages the launcher took, by kind.
  std::set<DWORD> jobMessagesLost;
  std::vector<DWORD> jobMessagesTaken;
  // The job's messages reach the port this long after what they tell, as
  // on a busy machine.
  std::int64_t jobMessagesLateByMs = 0;
  // GetTickCount at virtual time 0 (it wraps after 49.7 days).
  DWORD tickCountAtZero = 0;
  // The window events handed to the launcher's hook.
  int windowEventsHandedOver = 0;
  // Every wait runs to its time-out, as if the system told no event at
  // all: the launcher's polls alone follow the installer. A wait still
  // tells truly what is signalled as it ends, as a system's wait does.
  bool waitsSeeNoEvent = false;
  // The tie of a job to a port is refused.
  bool jobPortRefused = false;
  // SetWinEventHook out of context: the destruction of a window (at its
  // goneAtMs) reaches a hook for its owner when the hooking thread takes
  // its messages. False: never, as under Wine, which delivers no such event
  // out of context.
  bool windowEventsDelivered = true;
  // The kinds of window event (EVENT_OBJECT_DESTROY, EVENT_OBJECT_HIDE)
  // that never reach a hook, the others still do.
  std::set<DWORD> windowEventsLost;
  // From this time on every MsgWaitForMultipleObjectsEx fails, as with a
  // handle that can no longer be waited on.
  std::int64_t waitsFailFromMs = Never;
  std::vector<std::int64_t> enumerationTimesMs;
  std::vector<std::string> calls;
  // Registry: key path -> values; keys that refuse the access asked for.
  std::map<std::string, std::map<std::string, RegistryValue>> keys;
  std::set<std::string> keysDenyingAccess;
  std::vector<REGSAM> accessRequested;
  std::vector<BYTE> valueAtFetch;
  // The value grows between the size query and the fetch.
  std::size_t valueGrowsBy = 0;
  int openKeys = 0;
  int liveAllocations = 0;
  // HeapAlloc
  std::size_t heapLimitBytes = std::size_t{64} * 1024 * 1024;
  // MessageBoxA and MessageBoxW, whose texts are kept as UTF-8.
  int messageBoxAnswer = IDYES;
  std::vector<MessageBoxCall> messageBoxes;
  // FormatMessageW: the system's texts by error code, and what was asked.
  std::map<DWORD, std::string> systemMessages = {
      {2, "The system cannot find the file specified.\r\n"},
      {3, "The system cannot find the path specified.\r\n"},
      {5, "Access is denied.\r\n"},
      {193, "%1 is not a valid Win32 application.\r\n"},
      {740, "The requested operation requires elevation.\r\n"},
  };
  std::vector<DWORD> formatMessageFlags;
  std::vector<DWORD> formatMessageLanguages;
  // GetSystemWindowsDirectoryW and GetWindowsDirectoryW; empty: the call
  // fails. On a terminal server a user has a Windows folder of their own,
  // which GetWindowsDirectoryW gives (empty: the system's).
  std::string windowsFolder = R"(C:\Windows)";
  std::string usersWindowsFolder;
  // GetEnvironmentVariableW: the launcher's environment.
  std::map<std::string, std::string> environment = {
      {"USERPROFILE", R"(C:\Users\user)"},
      {"LOCALAPPDATA", R"(C:\Users\user\AppData\Local)"},
      {"APPDATA", R"(C:\Users\user\AppData\Roaming)"},
      {"ProgramData", R"(C:\ProgramData)"},
      {"ALLUSERSPROFILE", R"(C:\ProgramData)"},
      {"ProgramFiles", R"(C:\Program Files (x86))"},
      {"ProgramFiles(x86)", R"(C:\Program Files (x86))"},
      {"ProgramW6432", R"(C:\Program Files)"},
  };
  // The limits each job was given, and the ids each list of a job named.
  std::vector<DWORD> jobLimitFlags;
  std::vector<std::vector<DWORD>> jobLists;
  // TerminateProcess, with the codes it was given.
  std::vector<DWORD> terminations;
  // Handles handed out and not yet closed.
  std::set<HANDLE> openHandles;
  // GetCommandLineA where the system's code page lacks characters of the
  // line: what its best-fit mapping made of them (a full-width hyphen
  // becomes '-'). Empty: commandLine itself.
  std::string codePageCommandLine;
  // GetVersion's major and minor versions (6 and above: Vista and later;
  // 5.1 XP, 5.2 Server 2003), and the session ProcessIdToSessionId gives for
  // the launcher's own process (UnreadableSession: it fails, as it does for
  // any other process).
  DWORD windowsMajorVersion = 10;
  DWORD windowsMinorVersion = 0;
  DWORD sessionId = 1;
  // CoUninitialize leaves GetLastError telling this, as the calls it makes
  // may.
  DWORD errorAfterComUninitialize = ERROR_SUCCESS;
};

// The fake's clock now, in the system's 100 ns ticks from virtual time 0.
std::int64_t NowTicks();

// Actions for CallEvent: the process `id` ends now; or it ends now and its id
// passes at once to a stranger's process, which runs the stranger's program
// until `strangerEndsAtMs` and ends with `exitCode`; the wall clock is set
// back now by `byMs`.
void EndNow(DWORD id);
void PassIdToStrangerNow(DWORD id, std::int64_t strangerEndsAtMs = INT64_MAX, DWORD exitCode = 0);
void SetWallClockBackNow(std::int64_t byMs);

// How the launcher's waits wake: at their time-outs alone (State::
// waitsSeeNoEvent), or at every event the system gives besides.
enum class Wakes : std::uint8_t { AtPollsOnly, AtEvents };

// The state every fake call reads and writes; Reset() before each test.
State& Current();
void Reset();

// Stores `text` as a string value (REG_SZ, with its NUL) under `key`.
void SetStringValue(const std::string& key, const std::string& name, const std::string& text);

// The window handle the fake gives the window at `index` of State::windows.
HWND WindowAt(std::size_t index);

// How often the fake calls, in order, contain `name`.
int CallCount(const std::string& name);

// Where `name` first stands among the fake calls; -1 when it doesn't.
int FirstCall(const std::string& name);

}  // namespace fake
