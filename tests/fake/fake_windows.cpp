/*
 * Stands in for the Win32 calls the launcher makes and answers each one from a single shared
 * fake::State instead of the system. Most calls first pass through Record. Record runs scripted
 * call events, gives later processes their ids, logs the call's name and moves the virtual clock
 * on by one call's cost; Sleep and blocking waits move the clock further. Process handles come
 * from Launch (through CreateProcessW and ShellExecuteExW) or from OpenProcess. ProcessBehind,
 * LifeOf and InJobOf turn either kind into a start, end, exit code and parent, which snapshots,
 * waits, times and job queries all read. Handles, snapshots, jobs and key paths live in static
 * maps outside State, and Reset clears them together with State.
 */
#include "tests/fake/fake_windows.h"

#include "tests/fake/fake_world.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <stdexcept>
#include <tuple>

namespace fake {
namespace {

constexpr LONG ErrorFileNotFound = 2;
constexpr LONG ErrorAccessDenied = 5;
constexpr LONG ErrorInvalidHandle = 6;
// Besides registry results, WNetGetUniversalNameW also returns this, cast to DWORD.
constexpr LONG ErrorMoreData = 234;
// WaitForSingleObject's answer for a handle that is not open, a scripted failure, or a handle
// behind which no process lies.
constexpr DWORD WaitFailed = 0xFFFFFFFFU;
// What a user who may read but not write a key is granted.
constexpr REGSAM ReadAccess = 0x20019;

// Each kind of handle counts up from its own base, so a test can tell a handle's kind from its
// number while fewer than 0x1000 of that kind have been minted.
constexpr std::uintptr_t FirstKeyHandle = 0x1000;
constexpr std::uintptr_t FirstProcessHandle = 0x2000;
constexpr std::uintptr_t FirstWindowHandle = 0x3000;
// Launched processes take ids 4000, 4002, 4004 and so on, because Launch steps by two.
// CreateProcessW reports each thread id as the process id plus one.
constexpr DWORD FirstProcessId = 4000;
constexpr std::uintptr_t KernelModuleHandle = 0x4000;
// LoadLibraryExA adds the count of loads after recording the load, so the first library handle is
// this base plus one.
constexpr std::uintptr_t FirstLibraryHandle = 0x4001;
constexpr std::uintptr_t FirstOpenedProcessHandle = 0x5000;
// Every CreateMutexW that succeeds returns this same handle.
constexpr std::uintptr_t MutexHandle = 0x6000;
constexpr std::uintptr_t FirstSnapshotHandle = 0x7000;
constexpr std::uintptr_t WindowStationHandle = 0x8000;
constexpr std::uintptr_t FirstJobHandle = 0x9000;
// How far up a parent chain a job's membership is traced.
constexpr int LongestParentChain = 256;
// The system's clock's units (100 ns) a millisecond.
constexpr std::int64_t TicksPerMs = 10000;
// WNetGetUniversalNameW's answer for a drive with no share or for any other info level.
constexpr DWORD ErrorNotConnected = 2250;
// GetDriveTypeW's answer for every drive that is not in State::remoteDrives.
constexpr UINT DriveFixed = 3;

// A function-local static, so the State is built on first use. Current hands out this object, and
// Reset overwrites it with a fresh State.
State& Storage() {
  static State state;
  return state;
}

// Process handles opened with OpenProcess, by the id they were opened for;
// an id taken between a snapshot and the open names a stranger's process,
// started just after the snapshot (Never for the process the id names),
// which may end in turn.
struct OpenedProcess {
  // The id that was passed to OpenProcess.
  DWORD id = 0;
  // GetProcessTimes reports this start for a stranger's process; ProcessBehind gives such a
  // process no end and the exit code 0.
  std::int64_t strangerStartsAtMs = Never;
  // The same start at tick precision, which GetProcessTimes uses as the creation time.
  std::int64_t strangerStartsAtTicks = 0;
  // The id State::strangers keeps a later process under (0: none).
  DWORD laterProcessOf = 0;
};

// Entries are removed only by Reset and never by CloseHandle. Handle numbers come from the map's
// size, so they stay unique, and a snapshot still scans the entries of closed handles.
std::map<HANDLE, OpenedProcess>& OpenedProcesses() {
  static std::map<HANDLE, OpenedProcess> opened;
  return opened;
}

// Process snapshots, by handle: the entries and the next one to hand out.
struct Snapshot {
  // Filled once, when CreateToolhelp32Snapshot makes the snapshot; the enumeration only reads it.
  std::vector<PROCESSENTRY32W> entries;
  // The cursor that Process32FirstW sets back to 0 and that each successful read moves on by one.
  std::size_t next = 0;
};

// A closed snapshot keeps its entry here with its entries vector emptied. Like the other handle
// maps, it numbers new handles by its size.
std::map<HANDLE, Snapshot>& Snapshots() {
  static std::map<HANDLE, Snapshot> snapshots;
  return snapshots;
}

// The entries of closed snapshots, for the next ones to fill: a long run
// takes thousands of snapshots, at half a kilobyte an entry.
std::vector<std::vector<PROCESSENTRY32W>>& SpareEntries() {
  // CloseHandle pushes a cleared vector that keeps its capacity; CreateToolhelp32Snapshot pops one
  // back before it fills a new snapshot.
  static std::vector<std::vector<PROCESSENTRY32W>> spare;
  return spare;
}

// Jobs by handle: the id of the process assigned to each (0: none yet).
std::map<HANDLE, DWORD>& Jobs() {
  // AssignProcessToJobObject sets the id. JobMembers, QueryInformationJobObject and IsProcessInJob
  // use it as the root that InJobOf traces up to.
  static std::map<HANDLE, DWORD> jobs;
  return jobs;
}

// Filled by RegOpenKeyExA, read by RegQueryValueExA and erased by RegCloseKey. A handle that is
// not in the map counts as invalid.
std::map<HKEY, std::string>& OpenKeyPaths() {
  static std::map<HKEY, std::string> paths;
  return paths;
}

// WindowAt passes a finished window number with index 0.
template <typename Handle>
Handle MakeHandle(std::uintptr_t base, std::size_t index) {
  // Handles are opaque tokens to the launcher; the fake mints them from numbers.
  return reinterpret_cast<Handle>(base + index);  // NOLINT(performance-no-int-to-ptr)
}

// Runs the events whose call has come, then counts this one: an event
// happens after its call and before the launcher's next.
void RunEventsDue() {
  // An event fires once its call has been counted `occurrence` times. Raising seen past occurrence
  // keeps it from firing twice. For example, with call "OpenProcess" and occurrence 1, the first
  // OpenProcess brings seen to 1, and the event then runs at the start of the next recorded call
  // or Sleep. An event with occurrence 0 fires at the first one.
  for (CallEvent& event : Current().callEvents) {
    if (event.seen == event.occurrence) {
      ++event.seen;
      event.action();
    }
  }
}

// A later process takes its id when it starts: the one it was meant to
// have, unless a handle to that id's former process is still open.
void GiveLaterProcessesTheirIds() {
  // Skips later processes that already have an id, which includes every one made by
  // PassIdToStrangerNow, and those whose start tick has not come yet. The id it sets is never
  // changed afterwards.
  auto& state = Current();
  for (auto& [formerId, later] : state.strangers) {
    if (later.id != 0 || later.startsAtTicks > NowTicks()) {
      continue;
    }
    // Held means some plain open of the former id is still open: not a later process's handle and
    // not one taken by a stranger.
    bool held = false;
    for (const auto& [handle, opened] : OpenedProcesses()) {
      held = held || (opened.id == formerId && opened.laterProcessOf == 0 &&
                      opened.strangerStartsAtMs == Never && state.openHandles.count(handle) != 0);
    }
    later.id = held && later.idWhileHeld != 0 ? later.idWhileHeld : formerId;
  }
}

// The order matters. Events are due before this call is logged, so an event set after call N is
// seen by call N+1. The call's cost goes into ticksIntoMs, which NowTicks caps below the next
// millisecond, so calls alone never move clockMs.
void Record(const char* name) {
  auto& state = Current();
  RunEventsDue();
  GiveLaterProcessesTheirIds();
  state.calls.emplace_back(name);
  state.ticksIntoMs += state.callCostTicks;
  for (CallEvent& event : state.callEvents) {
    if (event.call == name && event.seen < event.occurrence) {
      ++event.seen;
    }
  }
}

// A window lives over the half-open span from shownAtMs to goneAtMs.
bool IsAlive(const Window& window, std::int64_t now) {
  return window.shownAtMs <= now && now < window.goneAtMs;
}

// The number behind the handle of the window at `index`: its own, or the
// one it reuses.
std::uintptr_t WindowNumber(std::size_t index) {
  // Negative means the window has its own handle. For example, window 3 with reusesHandleOf 1 gets
  // the number 0x3001.
  const int reused = Current().windows[index].reusesHandleOf;
  return FirstWindowHandle + (reused >= 0 ? static_cast<std::size_t>(reused) : index);
}

// The window a handle names: the one that has it now, else the first that
// had it.
const Window* FindWindow(HWND handle) {
  // Prefers the window that is alive now. Otherwise it falls back to the first one that ever had
  // the number, so a dead handle still answers with that window's data.
  const auto value = reinterpret_cast<std::uintptr_t>(handle);
  const auto& windows = Current().windows;
  const Window* found = nullptr;
  for (std::size_t index = 0; index < windows.size(); ++index) {
    if (WindowNumber(index) != value) {
      continue;
    }
    if (IsAlive(windows[index], Current().clockMs)) {
      return &windows[index];
    }
    if (found == nullptr) {
      found = &windows[index];
    }
  }
  return found;
}

// Finds only handles that Launch made, not those from OpenProcess.
const StartedProcess* FindProcess(HANDLE handle) {
  const auto& started = Current().started;
  const auto found = std::find_if(started.begin(), started.end(), [handle](const auto& process) {
    return process.process == handle;
  });
  return found != started.end() ? &*found : nullptr;
}

const StartedProcess* FindStartedById(DWORD processId) {
  const auto& started = Current().started;
  const auto found = std::find_if(started.begin(), started.end(), [processId](const auto& process) {
    return process.processId == processId;
  });
  return found != started.end() ? &*found : nullptr;
}

// A process's life: when it starts and ends, its exit code, its parent.
struct ProcessLife {
  // Times are on the virtual clock in ms; Never marks a process that does not end.
  std::int64_t startsAtMs;
  std::int64_t endsAtMs;
  DWORD exitCode;
  DWORD parentId;
};

// Every launched process runs for the same installerRunsForMs. Never is kept as it is rather than
// offset from the start.
std::int64_t EndOfStarted(const StartedProcess& started) {
  const std::int64_t runsFor = Current().installerRunsForMs;
  return runsFor == Never ? Never : started.startedAtMs + runsFor;
}

// The life of the process `id` (started by the launcher, or another), as of
// the fake's state; false for an id that names none.
bool LifeOf(DWORD id, ProcessLife* life) {
  // Launched processes come first. They all share installerExitCode and have the launcher as
  // parent.
  const State& state = Current();
  if (const StartedProcess* started = FindStartedById(id)) {
    *life = {started->startedAtMs, EndOfStarted(*started), state.installerExitCode,
             LauncherProcessId};
    return true;
  }
  const auto other = state.otherProcesses.find(id);
  if (other == state.otherProcesses.end()) {
    return false;
  }
  // Another process whose parentId is 0 is taken to be a child of the first launched process, when
  // there is one. For example, parentId 0 with started[0].processId 4000 gives the parent 4000.
  const DWORD parent = other->second.parentId != 0 || state.started.empty()
                           ? other->second.parentId
                           : state.started[0].processId;
  *life = {other->second.startsAtMs, other->second.endsAtMs, other->second.exitCode, parent};
  return true;
}

// The life of the process behind `handle`: one the launcher got from its
// start, or one OpenProcess gave for a process id; false for a handle that
// names no process.
bool ProcessBehind(HANDLE handle, ProcessLife* life) {
  const auto opened = OpenedProcesses().find(handle);
  if (opened == OpenedProcesses().end()) {
    const StartedProcess* started = FindProcess(handle);
    return started != nullptr && LifeOf(started->processId, life);
  }
  // A later process that took an id: its start comes from the open, and its end, exit code and
  // parent come from its Stranger record.
  if (opened->second.laterProcessOf != 0) {
    const Stranger& later = Current().strangers.at(opened->second.laterProcessOf);
    *life = {opened->second.strangerStartsAtMs, later.endsAtMs, later.exitCode, later.parentId};
    return true;
  }
  // A stranger's process that took the id after a snapshot: it never ends, exits with 0 and has
  // StrangerProcessId as parent.
  if (opened->second.strangerStartsAtMs != Never) {
    *life = {opened->second.strangerStartsAtMs, Never, 0, StrangerProcessId};
    return true;
  }
  return LifeOf(opened->second.id, life);
}

// When the process behind `handle` ends, and its exit code.
bool ProcessFate(HANDLE handle, std::int64_t* endsAtMs, DWORD* exitCode) {
  ProcessLife life = {};
  if (!ProcessBehind(handle, &life)) {
    return false;
  }
  *endsAtMs = life.endsAtMs;
  *exitCode = life.exitCode;
  return true;
}

// The process id behind `handle`, and whether the id has passed to a
// stranger's process since it was listed; false for no process.
bool IdBehind(HANDLE handle, DWORD* id, bool* stranger) {
  // OpenProcess marks both kinds of taken id with a strangerStartsAtMs other than Never, so
  // `stranger` is true for a later process's handle as well. Callers check laterProcessOf
  // separately.
  const auto opened = OpenedProcesses().find(handle);
  if (opened != OpenedProcesses().end()) {
    *id = opened->second.id;
    *stranger = opened->second.strangerStartsAtMs != Never;
    return true;
  }
  const StartedProcess* started = FindProcess(handle);
  *stranger = false;
  *id = started != nullptr ? started->processId : 0;
  return started != nullptr;
}

// The program the process `id` runs; false when it can't be read.
bool ProgramOf(DWORD id, std::string* program) {
  const State& state = Current();
  if (const StartedProcess* started = FindStartedById(id)) {
    *program = started->applicationName;
    return true;
  }
  const auto other = state.otherProcesses.find(id);
  // A program is unreadable while programUnreadable is set, or until programHiddenForMs has passed
  // since the process started.
  if (other == state.otherProcesses.end() || other->second.programUnreadable ||
      state.clockMs < other->second.startsAtMs + other->second.programHiddenForMs) {
    return false;
  }
  *program = !other->second.program.empty()
                 ? other->second.program
                 : state.temporaryFolder + "hand-over-" + std::to_string(id) + "\\setup.exe";
  return true;
}

// Whether the process `id` belongs to the job of the process `root`: it is
// that process, or started after its parent, which belongs, and did not
// break away.
bool InJobOf(DWORD id, DWORD root) {
  const State& state = Current();
  // Walks up the parent chain one link per step. A root of 0 means no process has been assigned
  // yet, so nothing belongs. The step limit ends chains that loop back on themselves.
  for (int depth = 0; depth < LongestParentChain && root != 0; ++depth) {
    if (id == root) {
      return true;
    }
    const auto other = state.otherProcesses.find(id);
    ProcessLife life = {};
    ProcessLife parent = {};
    // The chain breaks at a process that left the job, at an id or parent that LifeOf cannot find,
    // and at a process that started before its own parent. For example, other 5000 with parentId 0
    // leads to 4000, and the next step matches root 4000.
    if ((other != state.otherProcesses.end() && other->second.leavesTheJob) ||
        !LifeOf(id, &life) || !LifeOf(life.parentId, &parent) ||
        life.startsAtMs < parent.startsAtMs) {
      return false;
    }
    id = life.parentId;
  }
  return false;
}

// What the wall clock says at virtual time `ticks`, as a FILETIME.
FILETIME WallClockAt(std::int64_t ticks) {
  // Set-back moments can be given in ms or, through SetWallClockBackNow, in ticks; either one
  // moves the wall back. For example, set back at 1000 ms by 500 ms: tick 12,000,000 (1200 ms) is
  // past 10,000,000, so the wall shows 7,000,000 ticks past fileTimeAtZero.
  GiveLaterProcessesTheirIds();
  const State& state = Current();
  const bool setBack = (state.wallClockSetBackAtMs != Never &&
                        ticks >= state.wallClockSetBackAtMs * TicksPerMs) ||
                       ticks >= state.wallClockSetBackAtTicks;
  const std::int64_t wall = setBack ? ticks - state.wallClockSetBackByMs * TicksPerMs : ticks;
  const std::uint64_t since1601 = state.fileTimeAtZero + static_cast<std::uint64_t>(wall);
  // Splits the 64-bit count into FILETIME's low and high halves.
  return {static_cast<DWORD>(since1601), static_cast<DWORD>(since1601 >> 32U)};
}

std::int64_t MsInTicks(std::int64_t ms) { return ms * TicksPerMs; }

// Whether a look (a snapshot, a job's list) fails now: a span of
// State::looksFailDuringMs holds the clock.
bool LooksFailNow() {
  // Each span is half-open: it covers its first ms and excludes its second.
  const State& state = Current();
  return std::any_of(state.looksFailDuringMs.begin(), state.looksFailDuringMs.end(),
                     [&state](const auto& span) {
                       return span.first <= state.clockMs && state.clockMs < span.second;
                     });
}

// Fills only the size, the id and the parent; the exe name and every other field stay zero.
PROCESSENTRY32W Entry(DWORD id, DWORD parentId) {
  PROCESSENTRY32W entry = {};
  entry.dwSize = sizeof entry;
  entry.th32ProcessID = id;
  entry.th32ParentProcessID = parentId;
  return entry;
}

// Mints the handles and id of a process that starts now.
const StartedProcess& Launch(StartedProcess started) {
  auto& state = Current();
  started.startedAtMs = state.clockMs;
  // Stepping by two interleaves the process and thread handles. The first launch gets 0x2000,
  // 0x2001 and id 4000; the second gets 0x2002, 0x2003 and id 4002.
  const std::size_t index = state.started.size() * 2;
  started.process = MakeHandle<HANDLE>(FirstProcessHandle, index);
  started.thread = MakeHandle<HANDLE>(FirstProcessHandle, index + 1);
  started.processId = FirstProcessId + static_cast<DWORD>(index);
  state.openHandles.insert(started.process);
  state.openHandles.insert(started.thread);
  state.started.push_back(started);
  // The reference stays valid only until the next Launch, which may grow the vector.
  return state.started.back();
}

// Copies `text` into a system-style buffer of `size` units: nothing when it
// does not fit with its NUL.
template <typename Unit>
bool CopyOut(const std::basic_string<Unit>& text, Unit* buffer, std::size_t size) {
  // The text needs one unit more than its length. For example, "abc" fits a size of 4 but not 3,
  // and a size of 0 never fits.
  if (text.size() >= size) {
    return false;
  }
  std::copy(text.begin(), text.end(), buffer);
  buffer[text.size()] = Unit{};
  return true;
}

// Whether `path` lies on a drive that subst made, whatever the case of its
// letter.
bool OnSubstDrive(const std::string& path) {
  // Only a path that starts with a letter and a colon can be on a drive; substDrives is keyed by
  // upper-case letters.
  if (path.size() < 2 || path[1] != ':') {
    return false;
  }
  const auto letter = static_cast<char>(std::toupper(static_cast<unsigned char>(path[0])));
  return Current().substDrives.count(letter) != 0;
}

BOOL WINAPI ShellExecuteExW(SHELLEXECUTEINFOW* info) {
  Record("ShellExecuteExW");
  auto& state = Current();
  ShellStart start;
  start.verb = Utf8(info->lpVerb);
  start.file = Utf8(info->lpFile);
  // Null text and empty text both become "", so the has-flags keep them apart.
  start.hasParameters = info->lpParameters != nullptr;
  start.parameters = Utf8(info->lpParameters);
  start.hasDirectory = info->lpDirectory != nullptr;
  start.directory = Utf8(info->lpDirectory);
  start.mask = info->fMask;
  start.show = info->nShow;
  start.owner = info->hwnd;
  start.comReady = state.comInitialized > 0;
  state.shellStarts.push_back(start);
  // Cleared first, so every failure and every success without SEE_MASK_NOCLOSEPROCESS leaves it
  // null.
  info->hProcess = nullptr;
  const bool pathMissing =
      OnSubstDrive(start.file) || (start.hasDirectory && OnSubstDrive(start.directory));
  // A path on a subst drive fails with ERROR_PATH_NOT_FOUND, whatever shellStartError says.
  const DWORD error = pathMissing ? ERROR_PATH_NOT_FOUND : state.shellStartError;
  // shellStartFailsWithoutACode makes the call fail even when the error is 0, and then sets
  // lastError to 0.
  if (error != 0 || state.shellStartFailsWithoutACode) {
    state.lastError = error;
    // Unless told not to, the shell tells of a failure in a box of its own,
    // a declined prompt excepted.
    if ((info->fMask & SEE_MASK_FLAG_NO_UI) == 0 && error != ERROR_CANCELLED) {
      state.messageBoxes.push_back({info->hwnd, "the shell's own box", "Windows", MB_OK, {}});
    }
    return FALSE;
  }
  StartedProcess started;
  started.applicationName = start.file;
  const StartedProcess& running = Launch(started);
  // The shell keeps no thread handle of ours open.
  state.openHandles.erase(running.thread);
  // With shellGivesNoHandle the process runs, but no handle to it stays open or is handed back.
  if (state.shellGivesNoHandle) {
    state.openHandles.erase(running.process);
  } else if ((info->fMask & SEE_MASK_NOCLOSEPROCESS) != 0) {
    info->hProcess = running.process;
  }
  return TRUE;
}

HRESULT WINAPI CoInitializeEx(LPVOID /*reserved*/, DWORD /*model*/) {
  Record("CoInitializeEx");
  // Any non-negative HRESULT counts as a success to be balanced later. comInitialized is the
  // running balance that ShellExecuteExW reports as comReady.
  const HRESULT result = Current().comInitializeResult;
  if (result >= 0) {
    ++Current().comInitialized;
  }
  return result;
}

void WINAPI CoUninitialize() {
  Record("CoUninitialize");
  // Decrements without checking for a matching initialize, and sets lastError to what the test
  // scripts.
  --Current().comInitialized;
  Current().lastError = Current().errorAfterComUninitialize;
}

BOOL WINAPI SetDefaultDllDirectories(DWORD flags) {
  Record("SetDefaultDllDirectories");
  // The flags are logged even when restrictingSearchFails makes the call fail.
  Current().defaultDllDirectories.push_back(flags);
  return Current().restrictingSearchFails ? FALSE : TRUE;
}

BOOL WINAPI SetDllDirectoryA(LPCSTR folder) {
  Record("SetDllDirectoryA");
  // A null folder is logged as the text "(null)".
  Current().dllDirectories.emplace_back(folder != nullptr ? folder : "(null)");
  return TRUE;
}

DWORD WINAPI WNetGetUniversalNameW(LPCWSTR localPath, DWORD infoLevel, LPVOID buffer,
                                   LPDWORD bufferSize) {
  Record("WNetGetUniversalNameW");
  const std::string path = Utf8(localPath);
  Current().universalNameQueries.push_back(path);
  // The virtual clock moves on even for a path that is not shared.
  Current().clockMs += Current().universalNameTakesMs;
  // Looks the share up by the path's first character exactly as given, so the letter's case
  // matters.
  const auto share = Current().driveShares.find(path.empty() ? '\0' : path[0]);
  if (infoLevel != UNIVERSAL_NAME_INFO_LEVEL || share == Current().driveShares.end()) {
    return ErrorNotConnected;
  }
  // Puts the share in place of the drive letter and colon.
  const std::u16string universal = Utf16(share->second + path.substr(2));
  // Like the provider: the structure first, its text right behind it.
  const std::size_t needed = sizeof(UNIVERSAL_NAME_INFOW) + (universal.size() + 1) * 2;
  if (*bufferSize < needed) {
    *bufferSize = static_cast<DWORD>(needed);
    return static_cast<DWORD>(ErrorMoreData);
  }
  auto* info = static_cast<UNIVERSAL_NAME_INFOW*>(buffer);
  auto* text = reinterpret_cast<char16_t*>(info + 1);
  // This mode fills every unit past the structure with 'u' and leaves out the NUL.
  if (Current().universalNameUnterminated) {
    const std::size_t units = (*bufferSize - sizeof(UNIVERSAL_NAME_INFOW)) / 2;
    std::fill(text, text + units, u'u');
    info->lpUniversalName = text;
    return 0;
  }
  std::copy(universal.begin(), universal.end(), text);
  text[universal.size()] = u'\0';
  info->lpUniversalName = text;
  return 0;
}

BOOL WINAPI QueryFullProcessImageNameW(HANDLE process, DWORD flags, LPWSTR name, LPDWORD size) {
  Record("QueryFullProcessImageNameW");
  DWORD id = 0;
  bool stranger = false;
  std::string program;
  // Only flags 0 is accepted, and only for an open handle behind which IdBehind finds an id.
  if (flags != 0 || Current().openHandles.count(process) == 0 || !IdBehind(process, &id, &stranger)) {
    Current().lastError = ErrorInvalidHandle;
    return FALSE;
  }
  const auto opened = OpenedProcesses().find(process);
  const DWORD laterOf = opened != OpenedProcesses().end() ? opened->second.laterProcessOf : 0;
  // A later process's own program comes first. A stranger's process runs strangerProgram.
  // Otherwise ProgramOf decides, and a program it cannot read fails with ERROR_ACCESS_DENIED.
  if (laterOf != 0 && !Current().strangers.at(laterOf).program.empty()) {
    program = Current().strangers.at(laterOf).program;
  } else if (stranger) {
    program = Current().strangerProgram;
  } else if (!ProgramOf(id, &program)) {
    Current().lastError = ErrorAccessDenied;
    return FALSE;
  }
  const std::u16string wide = Utf16(program);
  // *size gives the buffer's room in units, NUL included. On success it becomes the length without
  // the NUL.
  if (!CopyOut(wide, name, *size)) {
    Current().lastError = ERROR_INSUFFICIENT_BUFFER;
    return FALSE;
  }
  *size = static_cast<DWORD>(wide.size());
  return TRUE;
}

// What GetProcAddress finds: the calls the launcher looks up at run time.
template <typename Call>
FARPROC AsProcedure(Call call) {
  // Casts through a plain function-pointer type to reach FARPROC.
  return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(call));
}

FARPROC FindCall(const std::string& name) {
  // These names are the only ones GetProcAddress can resolve; any other name gives null.
  static const std::map<std::string, FARPROC> calls = {
      {"SetDefaultDllDirectories", AsProcedure(&SetDefaultDllDirectories)},
      {"SetDllDirectoryA", AsProcedure(&SetDllDirectoryA)},
      {"ShellExecuteExW", AsProcedure(&ShellExecuteExW)},
      {"CoInitializeEx", AsProcedure(&CoInitializeEx)},
      {"CoUninitialize", AsProcedure(&CoUninitialize)},
      {"WNetGetUniversalNameW", AsProcedure(&WNetGetUniversalNameW)},
      {"QueryFullProcessImageNameW", AsProcedure(&QueryFullProcessImageNameW)},
  };
  const auto found = calls.find(name);
  return found != calls.end() ? found->second : nullptr;
}

std::string FileNameOf(const std::string& path) {
  // Splits only at backslashes.
  const std::size_t separator = path.rfind('\\');
  return separator == std::string::npos ? path : path.substr(separator + 1);
}

std::set<std::string> LibrariesLoaded() {
  std::set<std::string> files;
  // A set of the file arguments exactly as LoadLibraryExA got them, sorted and without duplicates.
  // This includes loads that failed.
  for (const LibraryLoad& load : Current().libraryLoads) {
    files.insert(load.file);
  }
  return files;
}

}  // namespace

std::u16string Utf16(const std::string& utf8) {
  std::u16string out;
  for (std::size_t index = 0; index < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[index]);
    // The lead byte picks the sequence's length: under 0x80 one byte, under 0xE0 two, under 0xF0
    // three, otherwise four. The mask 0x3F >> extra keeps 5, 4 or 3 payload bits.
    const std::size_t extra = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
    char32_t point = extra == 0 ? lead : lead & (0x3FU >> extra);
    // A sequence cut off at the end uses only the bytes there are, and index then steps past the
    // end, which stops the loop.
    for (std::size_t next = 1; next <= extra && index + next < utf8.size(); ++next) {
      point = (point << 6U) | (static_cast<unsigned char>(utf8[index + next]) & 0x3FU);
    }
    index += extra + 1;
    // Code points above the BMP are split into a surrogate pair. For example, U+1F600 minus
    // 0x10000 is 0xF600, which gives 0xD83D then 0xDE00.
    if (point >= 0x10000) {
      point -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (point >> 10U));
      out += static_cast<char16_t>(0xDC00 + (point & 0x3FFU));
    } else {
      out += static_cast<char16_t>(point);
    }
  }
  return out;
}

std::string Utf8(const char16_t* utf16, std::size_t units) {
  std::string out;
  for (std::size_t index = 0; index < units; ++index) {
    char32_t point = utf16[index];
    // A high surrogate is joined with whichever unit follows it. For example, 0xD83D 0xDE00 gives
    // 0x1F600, encoded as F0 9F 98 80.
    if (point >= 0xD800 && point < 0xDC00 && index + 1 < units) {
      point = 0x10000 + ((point - 0xD800) << 10U) + (utf16[++index] - 0xDC00U);
    }
    if (point < 0x80) {
      out += static_cast<char>(point);
    } else if (point < 0x800) {
      out += static_cast<char>(0xC0 | (point >> 6U));
      out += static_cast<char>(0x80 | (point & 0x3FU));
    } else if (point < 0x10000) {
      out += static_cast<char>(0xE0 | (point >> 12U));
      out += static_cast<char>(0x80 | ((point >> 6U) & 0x3FU));
      out += static_cast<char>(0x80 | (point & 0x3FU));
    } else {
      out += static_cast<char>(0xF0 | (point >> 18U));
      out += static_cast<char>(0x80 | ((point >> 12U) & 0x3FU));
      out += static_cast<char>(0x80 | ((point >> 6U) & 0x3FU));
      out += static_cast<char>(0x80 | (point & 0x3FU));
    }
  }
  return out;
}

std::string Utf8(const char16_t* utf16) {
  // Null gives "", which lets optional parameters pass straight through.
  return utf16 != nullptr ? Utf8(utf16, std::char_traits<char16_t>::length(utf16)) : "";
}

State& Current() { return Storage(); }

std::int64_t NowTicks() {
  const State& state = Current();
  // The spare ticks are capped at 9999, so recorded calls never reach the next ms. For example,
  // clockMs 5 with ticksIntoMs 25000 gives 59999.
  return MsInTicks(state.clockMs) + std::min(state.ticksIntoMs, TicksPerMs - 1);
}

void EndNow(DWORD id) {
  auto& process = Current().otherProcesses.at(id);
  // The earlier of the scripted end and now wins. at() throws for an id that is not in
  // otherProcesses.
  process.endsAtMs = std::min(process.endsAtMs, Current().clockMs);
}

// Ends the process now and starts its successor under the same id on this very tick. The id is
// given at once, so GiveLaterProcessesTheirIds leaves it as it is.
void PassIdToStrangerNow(DWORD id, std::int64_t strangerEndsAtMs, DWORD exitCode) {
  EndNow(id);
  Stranger later;
  later.startsAtTicks = NowTicks();
  later.endsAtMs = strangerEndsAtMs;
  later.exitCode = exitCode;
  later.id = id;
  Current().strangers[id] = later;
}

void SetWallClockBackNow(std::int64_t byMs) {
  // Records the moment in ticks, which WallClockAt checks alongside the ms form.
  Current().wallClockSetBackAtTicks = NowTicks();
  Current().wallClockSetBackByMs = byMs;
}

void Reset() {
  // ResetWaits clears the wait state kept elsewhere. The key counter inside RegOpenKeyExA is a
  // function static, so key handles keep counting across resets.
  Storage() = State();
  Jobs().clear();
  OpenKeyPaths().clear();
  OpenedProcesses().clear();
  Snapshots().clear();
  ResetWaits();
}

void SetStringValue(const std::string& key, const std::string& name, const std::string& text) {
  constexpr DWORD StringValue = 1;
  // operator[] creates the key and the value when they are absent and overwrites them otherwise.
  // The stored bytes end with one NUL.
  RegistryValue& value = Current().keys[key][name];
  value.type = StringValue;
  value.data.assign(text.begin(), text.end());
  value.data.push_back(0);
}

// The handle EnumWindows passes for the window at `index`, which is the reused one when the window
// reuses a handle.
HWND WindowAt(std::size_t index) { return MakeHandle<HWND>(WindowNumber(index), 0); }

int CallCount(const std::string& name) {
  const auto& calls = Current().calls;
  return static_cast<int>(std::count(calls.begin(), calls.end(), name));
}

int FirstCall(const std::string& name) {
  const auto& calls = Current().calls;
  const auto found = std::find(calls.begin(), calls.end(), name);
  // The index of the first call with this name in the log, or -1 if it was never made.
  return found != calls.end() ? static_cast<int>(found - calls.begin()) : -1;
}

// Lets code outside this file log a call, with the same events, id hand-out and cost as a faked
// call.
void RecordCall(const char* name) { Record(name); }

bool ProcessEndOf(HANDLE handle, std::int64_t* endsAtMs) {
  DWORD exitCode = 0;
  // Closed handles give false, even when their process is known.
  return Current().openHandles.count(handle) != 0 && ProcessFate(handle, endsAtMs, &exitCode);
}

bool IsOpenJob(HANDLE job) { return Jobs().count(job) != 0 && Current().openHandles.count(job) != 0; }

// Unlike QueryInformationJobObject, this lists members that have not started yet and members that
// have ended, and no later processes. The stable sort keeps launched processes ahead of others
// that start at the same ms.
std::vector<JobMember> JobMembers(HANDLE job) {
  std::vector<JobMember> members;
  const auto found = Jobs().find(job);
  if (found == Jobs().end() || found->second == 0) {
    return members;
  }
  const State& state = Current();
  std::vector<DWORD> ids;
  std::transform(state.started.begin(), state.started.end(), std::back_inserter(ids),
                 [](const StartedProcess& started) { return started.processId; });
  std::transform(state.otherProcesses.begin(), state.otherProcesses.end(), std::back_inserter(ids),
                 [](const auto& other) { return other.first; });
  for (const DWORD id : ids) {
    ProcessLife life = {};
    if (LifeOf(id, &life) && InJobOf(id, found->second)) {
      members.push_back({id, life.startsAtMs, life.endsAtMs});
    }
  }
  std::stable_sort(members.begin(), members.end(),
                   [](const JobMember& first, const JobMember& second) { return first.startsAtMs < second.startsAtMs; });
  return members;
}

DWORD WindowOwnerId(std::size_t index) {
  const DWORD owner = Current().windows[index].ownerProcessId;
  // An owner of 0 stands for the first launched process, when there is one.
  return owner != 0 || Current().started.empty() ? owner : Current().started[0].processId;
}

}  // namespace fake

using fake::Current;

// Only the calls that set lastError change it; most successes leave the last failure's code in
// place.
DWORD WINAPI GetLastError() { return Current().lastError; }

namespace {

// A path (UTF-8 here) into a system-style buffer of `size` units: like the
// system, a buffer too small gets nothing and learns the size needed, its
// NUL included; otherwise the length.
DWORD PathOut(const std::string& path, LPWSTR buffer, DWORD size) {
  const std::u16string wide = fake::Utf16(path);
  if (!fake::CopyOut(wide, buffer, size)) {
    return static_cast<DWORD>(wide.size() + 1);
  }
  return static_cast<DWORD>(wide.size());
}

}  // namespace

DWORD WINAPI GetCurrentDirectoryW(DWORD size, LPWSTR buffer) {
  fake::Record("GetCurrentDirectoryW");
  return PathOut(Current().currentFolder, buffer, size);
}

LPSTR WINAPI GetCommandLineA() {
  fake::Record("GetCommandLineA");
  auto& state = Current();
  // The pointer points into State's own string and stays valid while that string is left
  // unchanged.
  return state.codePageCommandLine.empty() ? state.commandLine.data()
                                           : state.codePageCommandLine.data();
}

LPWSTR WINAPI GetCommandLineW() {
  fake::Record("GetCommandLineW");
  auto& state = Current();
  // Rebuilt on every call, so a pointer from an earlier call may no longer be valid.
  state.wideCommandLine = fake::Utf16(state.commandLine);
  return state.wideCommandLine.data();
}

DWORD WINAPI GetTempPathW(DWORD size, LPWSTR buffer) {
  fake::Record("GetTempPathW");
  const std::string& folder = Current().temporaryFolder;
  // An empty folder returns 0 and leaves lastError as it is.
  return folder.empty() ? 0 : PathOut(folder, buffer, size);
}

namespace {

std::string WithoutTrailingBackslashes(std::string path) {
  while (!path.empty() && path.back() == '\\') {
    path.pop_back();
  }
  return path;
}

}  // namespace

// Like the system, it names only what exists: a path of State::longPaths,
// one of State::files, or a folder holding one of them; for the last two,
// the longest short folder in it is given its long form.
DWORD WINAPI GetLongPathNameW(LPCWSTR shortPath, LPWSTR longPath, DWORD size) {
  fake::Record("GetLongPathNameW");
  const auto& state = Current();
  const std::string path = fake::Utf8(shortPath);
  const std::string bare = WithoutTrailingBackslashes(path);
  // Trailing backslashes are split off here and put back on whatever form is returned.
  const std::string trailing = path.substr(bare.size());
  bool exists = false;
  std::string expanded = path;
  std::size_t longestKey = 0;
  for (const auto& [shortForm, longForm] : state.longPaths) {
    const std::string key = WithoutTrailingBackslashes(shortForm);
    // An exact match answers at once, without checking State::files.
    if (key == bare) {
      return PathOut(WithoutTrailingBackslashes(longForm) + trailing, longPath, size);
    }
    // A key matches as a prefix only when a backslash follows it in the path, and the longest such
    // key wins. For example, the key "C:\PROGRA~1" mapped to "C:\Program Files" expands
    // "C:\PROGRA~1\App\" to "C:\Program Files\App\".
    if (bare.compare(0, key.size() + 1, key + "\\") == 0 && key.size() > longestKey) {
      longestKey = key.size();
      expanded = WithoutTrailingBackslashes(longForm) + path.substr(key.size());
    }
  }
  for (const auto& file : state.files) {
    // The existence check compares the short form given by the caller, not the expanded one.
    exists = exists || file == bare || file.compare(0, bare.size() + 1, bare + "\\") == 0;
  }
  if (!exists) {
    Current().lastError = ERROR_FILE_NOT_FOUND;
    return 0;
  }
  return PathOut(expanded, longPath, size);
}

// Letters of the basic Latin and Latin-1 ranges, and Polish ł, are enough
// for the paths the tests spell.
DWORD WINAPI CharUpperBuffW(LPWSTR text, DWORD length) {
  constexpr char16_t SmallLStroke = u'\u0142';
  // Records no call. Latin-1 small letters lie 0x20 above their capitals, except the division
  // sign; ł lies one above Ł.
  for (DWORD index = 0; index < length; ++index) {
    const char16_t unit = text[index];
    if ((unit >= u'a' && unit <= u'z') || (unit >= u'\u00e0' && unit <= u'\u00fe' && unit != u'\u00f7')) {
      text[index] = static_cast<char16_t>(unit - 0x20);
    } else if (unit == SmallLStroke) {
      text[index] = static_cast<char16_t>(unit - 1);
    }
  }
  return length;
}

HWINSTA WINAPI GetProcessWindowStation() {
  fake::Record("GetProcessWindowStation");
  return fake::MakeHandle<HWINSTA>(fake::WindowStationHandle, 0);
}

BOOL WINAPI GetUserObjectInformationW(HANDLE object, int index, LPVOID information, DWORD length,
                                      LPDWORD lengthNeeded) {
  fake::Record("GetUserObjectInformationW");
  const auto& state = Current();
  *lengthNeeded = sizeof(USEROBJECTFLAGS);
  if (state.windowStationUnreadable || index != UOI_FLAGS || length < sizeof(USEROBJECTFLAGS) ||
      object != fake::MakeHandle<HANDLE>(fake::WindowStationHandle, 0)) {
    return FALSE;
  }
  USEROBJECTFLAGS flags = {};
  // The station counts as visible unless windowStationHidden is set.
  flags.dwFlags = state.windowStationHidden ? 0 : WSF_VISIBLE;
  std::memcpy(information, &flags, sizeof flags);
  return TRUE;
}

HMODULE WINAPI GetModuleHandleA(LPCSTR moduleName) {
  fake::Record("GetModuleHandleA");
  // Answers only the exact name "kernel32.dll", with that case.
  if (moduleName == nullptr || std::string(moduleName) != "kernel32.dll") {
    return nullptr;
  }
  return fake::MakeHandle<HMODULE>(fake::KernelModuleHandle, 0);
}

FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR procName) {
  fake::Record("GetProcAddress");
  // Checks only that the module is non-null, so any handle finds the same calls. A name in
  // missingCalls looks absent.
  if (module == nullptr || procName == nullptr || Current().missingCalls.count(procName) != 0) {
    return nullptr;
  }
  return fake::FindCall(procName);
}

HMODULE WINAPI LoadLibraryExA(LPCSTR fileName, HANDLE /*file*/, DWORD flags) {
  fake::Record("LoadLibraryExA");
  auto& state = Current();
  // Every attempt is logged, including loads that fail. Whether a load fails depends only on the
  // file-name part.
  state.libraryLoads.push_back({fileName, flags});
  if (state.unloadableLibraries.count(fake::FileNameOf(fileName)) != 0) {
    return nullptr;
  }
  return fake::MakeHandle<HMODULE>(fake::FirstLibraryHandle, state.libraryLoads.size());
}

UINT WINAPI GetSystemDirectoryA(LPSTR buffer, UINT size) {
  fake::Record("GetSystemDirectoryA");
  const std::string& folder = Current().systemFolder;
  if (folder.empty()) {
    return 0;
  }
  // Like the system: a buffer too small gets nothing and learns the size
  // needed, its NUL included.
  if (folder.size() >= size) {
    return static_cast<UINT>(folder.size() + 1);
  }
  std::memcpy(buffer, folder.c_str(), folder.size() + 1);
  return static_cast<UINT>(folder.size());
}

namespace {

// Like the system: a path that does not fit is cut and still terminated,
// and the full buffer size is reported.
template <typename Unit>
DWORD ModuleFileName(const std::basic_string<Unit>& path, Unit* fileName, DWORD size) {
  // For example, a path of 10 units and a size of 8 give 7 units plus a NUL and return 8. Callers
  // have already refused a size of 0.
  if (path.size() >= size) {
    std::copy(path.begin(), path.begin() + size - 1, fileName);
    fileName[size - 1] = Unit{};
    return size;
  }
  fake::CopyOut(path, fileName, size);
  return static_cast<DWORD>(path.size());
}

}  // namespace

DWORD WINAPI GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size) {
  fake::Record("GetModuleFileNameA");
  // Answers only for the launcher's own module, which is a null handle. Anything else fails with
  // moduleFileNameError.
  if (module != nullptr || Current().moduleFileNameFails || size == 0) {
    Current().lastError = Current().moduleFileNameError;
    return 0;
  }
  return ModuleFileName(Current().modulePath, fileName, size);
}

DWORD WINAPI GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size) {
  fake::Record("GetModuleFileNameW");
  if (module != nullptr || Current().moduleFileNameFails || size == 0) {
    Current().lastError = Current().moduleFileNameError;
    return 0;
  }
  return ModuleFileName(fake::Utf16(Current().modulePath), fileName, size);
}

LCID WINAPI GetThreadLocale() {
  fake::Record("GetThreadLocale");
  return Current().threadLocale;
}

DWORD WINAPI GetFileAttributesW(LPCWSTR fileName) {
  fake::Record("GetFileAttributesW");
  constexpr DWORD FileAttributeNormal = 0x80;
  // Matches the exact path, case included, against State::files.
  if (Current().files.count(fake::Utf8(fileName)) != 0) {
    return FileAttributeNormal;
  }
  Current().lastError = Current().missingFileError;
  return INVALID_FILE_ATTRIBUTES;
}

// The command line is writable on Windows; the fake keeps the system's signature.
BOOL WINAPI CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine,  // NOLINT(readability-non-const-parameter)
                           SECURITY_ATTRIBUTES* processAttributes,
                           SECURITY_ATTRIBUTES* threadAttributes, BOOL inheritHandles,
                           DWORD creationFlags, LPVOID environment, LPCWSTR currentDirectory,
                           STARTUPINFOW* startupInfo, PROCESS_INFORMATION* processInformation) {
  fake::Record("CreateProcessW");
  auto& state = Current();
  // Fails before logging the process, so nothing is launched.
  if (state.createProcessFails) {
    state.lastError = state.createProcessError;
    return FALSE;
  }
  fake::StartedProcess started;
  started.applicationName = fake::Utf8(applicationName);
  started.commandLine = fake::Utf8(commandLine);
  started.processHandleInheritable =
      processAttributes != nullptr && processAttributes->bInheritHandle != FALSE;
  started.threadHandleInheritable =
      threadAttributes != nullptr && threadAttributes->bInheritHandle != FALSE;
  started.inheritHandles = inheritHandles;
  started.creationFlags = creationFlags;
  // Null for the environment or the folder means the child inherits the launcher's.
  started.environmentInherited = environment == nullptr;
  started.currentDirectoryInherited = currentDirectory == nullptr;
  // Copies the caller's STARTUPINFOW, so startupInfo must not be null.
  started.startupInfo = *startupInfo;
  const fake::StartedProcess& running = fake::Launch(started);
  processInformation->hProcess = running.process;
  processInformation->hThread = running.thread;
  processInformation->dwProcessId = running.processId;
  // The thread id is the process id plus one, which never equals another launched process's id,
  // since those step by two.
  processInformation->dwThreadId = running.processId + 1;
  return TRUE;
}

BOOL WINAPI CloseHandle(HANDLE object) {
  fake::Record("CloseHandle");
  // A closed snapshot's entries are read no more.
  const auto snapshot = fake::Snapshots().find(object);
  // Only an open snapshot gives its entries back, so closing it a second time recycles nothing.
  if (snapshot != fake::Snapshots().end() && Current().openHandles.count(object) != 0) {
    snapshot->second.entries.clear();
    fake::SpareEntries().push_back(std::move(snapshot->second.entries));
  }
  // FALSE for a handle that is not open, which includes one already closed.
  return Current().openHandles.erase(object) != 0 ? TRUE : FALSE;
}

DWORD WINAPI WaitForSingleObject(HANDLE object, DWORD milliseconds) {
  fake::Record("WaitForSingleObject");
  auto& state = Current();
  std::int64_t endsAtMs = fake::Never;
  DWORD exitCode = 0;
  // Only process handles can be waited on. Any other open handle fails, as ProcessFate finds no
  // process behind it.
  if (state.openHandles.count(object) == 0 || state.waitFails ||
      !fake::ProcessFate(object, &endsAtMs, &exitCode)) {
    return fake::WaitFailed;
  }
  // A zero time-out is a poll and is not logged as a blocking wait.
  if (milliseconds != 0) {
    state.blockingWaits.push_back(milliseconds);
  }
  if (endsAtMs <= state.clockMs) {
    return WAIT_OBJECT_0;
  }
  // A wait that blocks moves the virtual clock on, to the end or the time-out.
  state.ticksIntoMs = 0;
  // For example, clock 100 and end 350: a 200 ms wait moves the clock to 300 and times out, while
  // a 300 ms wait moves it to 350 and succeeds.
  if (endsAtMs - state.clockMs <= milliseconds) {
    state.clockMs = endsAtMs;
    return WAIT_OBJECT_0;
  }
  state.clockMs += milliseconds;
  return WAIT_TIMEOUT;
}

BOOL WINAPI GetExitCodeProcess(HANDLE process, LPDWORD exitCode) {
  fake::Record("GetExitCodeProcess");
  std::int64_t endsAtMs = fake::Never;
  DWORD code = 0;
  if (Current().openHandles.count(process) == 0 || !fake::ProcessFate(process, &endsAtMs, &code)) {
    return FALSE;
  }
  *exitCode = endsAtMs <= Current().clockMs ? code : STILL_ACTIVE;
  return TRUE;
}

namespace {

// Whether OpenProcess refuses `desiredAccess` to any process, whatever it is:
// every open refused, the limited right unknown (before Vista), or more than
// an elevated process grants.
bool RightsRefused(DWORD desiredAccess) {
  const auto& state = Current();
  return state.openProcessFails ||
         (state.limitedQueryRefused && (desiredAccess & PROCESS_QUERY_LIMITED_INFORMATION) != 0) ||
         (state.openProcessAccessLimit != 0 && (desiredAccess & ~state.openProcessAccessLimit) != 0);
}

// A new process handle for `opened`.
HANDLE OpenedHandle(const fake::OpenedProcess& opened) {
  // The map only grows until Reset, so its size never repeats a handle.
  auto* handle = fake::MakeHandle<HANDLE>(fake::FirstOpenedProcessHandle, fake::OpenedProcesses().size());
  fake::OpenedProcesses()[handle] = opened;
  Current().openHandles.insert(handle);
  return handle;
}

}  // namespace

HANDLE WINAPI OpenProcess(DWORD desiredAccess, BOOL /*inheritHandle*/, DWORD processId) {
  fake::Record("OpenProcess");
  auto& state = Current();
  // Every attempt is logged, including refused ones.
  state.openProcessAccess.push_back(desiredAccess);
  state.openProcessIds.push_back(processId);
  // An id given to a later process names it from then on.
  const auto passed = std::find_if(state.strangers.begin(), state.strangers.end(),
                                   [processId](const auto& later) { return later.second.id == processId; });
  if (passed != state.strangers.end()) {
    // A later process that has ended gives ERROR_INVALID_PARAMETER, like an unknown id; a running
    // one that refuses gives ERROR_ACCESS_DENIED.
    const bool running = state.clockMs < passed->second.endsAtMs;
    if (!running || passed->second.refusesToOpen || RightsRefused(desiredAccess)) {
      state.lastError = running ? ERROR_ACCESS_DENIED : ERROR_INVALID_PARAMETER;
      return nullptr;
    }
    const fake::Stranger& taker = passed->second;
    // The handle keeps the later process's start in ms and ticks, plus the former id, so
    // ProcessBehind can find its Stranger record.
    return OpenedHandle({processId, taker.startsAtTicks / fake::TicksPerMs, taker.startsAtTicks, passed->first});
  }
  fake::ProcessLife life = {};
  // An id in idsGoneBeforeOpen counts as unknown, even when LifeOf knows it.
  const bool gone = state.idsGoneBeforeOpen.count(processId) != 0;
  const bool known = !gone && fake::LifeOf(processId, &life);
  const bool denied = state.processesDenyingAccess.count(processId) != 0 || RightsRefused(desiredAccess);
  if (!known || denied) {
    state.lastError = known ? ERROR_ACCESS_DENIED : ERROR_INVALID_PARAMETER;
    return nullptr;
  }
  const bool sameTick = state.idsTakenInTheSameTick.count(processId) != 0;
  // A taken id names a stranger's process that starts in this ms when taken on the same tick, and
  // in the next ms otherwise.
  const bool stranger = sameTick || state.idsTakenBeforeOpen.count(processId) != 0;
  const std::int64_t strangerStartsAtMs = sameTick ? state.clockMs : state.clockMs + 1;
  HANDLE opened = OpenedHandle({processId, stranger ? strangerStartsAtMs : fake::Never,
                                fake::MsInTicks(strangerStartsAtMs)});
  // The process the id named has ended: no later look lists it.
  const auto other = state.otherProcesses.find(processId);
  if (stranger && other != state.otherProcesses.end()) {
    other->second.endsAtMs = std::min(other->second.endsAtMs, state.clockMs);
  }
  return opened;
}

DWORD WINAPI GetProcessId(HANDLE process) {
  fake::Record("GetProcessId");
  const auto opened = fake::OpenedProcesses().find(process);
  if (opened != fake::OpenedProcesses().end()) {
    // Answers without checking that the handle is still open; an unknown handle gives 0.
    return opened->second.id;
  }
  const fake::StartedProcess* started = fake::FindProcess(process);
  return started != nullptr ? started->processId : 0;
}

BOOL WINAPI GetProcessTimes(HANDLE process, FILETIME* creationTime, FILETIME* exitTime,
                            FILETIME* kernelTime, FILETIME* userTime) {
  fake::Record("GetProcessTimes");
  auto& state = Current();
  fake::ProcessLife life = {};
  DWORD id = 0;
  bool stranger = false;
  // processTimesFailFor applies only to the listed process itself, never to a stranger that took
  // its id.
  if (state.processTimesFail || state.openHandles.count(process) == 0 ||
      !fake::ProcessBehind(process, &life) || !fake::IdBehind(process, &id, &stranger) ||
      (!stranger && state.processTimesFailFor.count(id) != 0)) {
    return FALSE;
  }
  // Wine dates a process just made wrongly for a moment: later than it was.
  const auto other = state.otherProcesses.find(id);
  const std::int64_t misdatedForMs =
      stranger ? 0
      : other != state.otherProcesses.end() ? other->second.misdatedForMs
      : fake::FindStartedById(id) != nullptr ? state.installerMisdatedForMs
                                             : 0;
  // For example, a process that starts at 1000 ms with misdatedForMs 50 shows a creation time of
  // 1050 ms until the clock reaches 1050, and 1000 ms after that.
  const bool misdated = state.clockMs < life.startsAtMs + misdatedForMs;
  const auto opened = fake::OpenedProcesses().find(process);
  // `stranger` is true only for handles from OpenProcess, so `opened` is a valid entry whenever
  // that branch is taken.
  const std::int64_t startTicks = misdated  ? fake::MsInTicks(life.startsAtMs + misdatedForMs)
                                  : stranger ? opened->second.strangerStartsAtTicks
                                             : fake::MsInTicks(life.startsAtMs);
  *creationTime = fake::WallClockAt(startTicks);
  // Zero for a process that still runs, as on Windows.
  *exitTime = life.endsAtMs <= state.clockMs ? fake::WallClockAt(fake::MsInTicks(life.endsAtMs))
                                             : FILETIME{};
  *kernelTime = FILETIME{};
  *userTime = FILETIME{};
  return TRUE;
}

void WINAPI GetSystemTimeAsFileTime(FILETIME* systemTime) {
  fake::Record("GetSystemTimeAsFileTime");
  *systemTime = fake::WallClockAt(fake::NowTicks() - fake::MsInTicks(Current().systemClockLagsMs));
}

HANDLE WINAPI CreateToolhelp32Snapshot(DWORD flags, DWORD /*processId*/) {
  fake::Record("CreateToolhelp32Snapshot");
  auto& state = Current();
  if (flags != TH32CS_SNAPPROCESS) {
    // Throws rather than failing, so a test notices a snapshot of a kind the fake does not model.
    throw std::logic_error("only process snapshots are modelled");
  }
  if (state.snapshotFails || fake::LooksFailNow()) {
    return INVALID_HANDLE_VALUE;
  }
  // The running processes: the stranger and the launcher, older than the
  // installer, then in the order they were made (a parent before its
  // children; the launcher's own start first in a tie), and last the
  // strangers' processes that took ids the launcher opened. Or the newest
  // first, so that a child is listed before its parent.
  fake::Snapshot snapshot;
  if (!fake::SpareEntries().empty()) {
    snapshot.entries = std::move(fake::SpareEntries().back());
    fake::SpareEntries().pop_back();
  }
  snapshot.entries.push_back(fake::Entry(fake::StrangerProcessId, 4));
  snapshot.entries.push_back(fake::Entry(fake::LauncherProcessId, fake::StrangerProcessId));
  // (start, not the launcher's start, id)
  // (start in ticks, what it is, id): the launcher's start first in a tie;
  // a later process that took an id is listed where its start puts it.
  enum Made : int { Launched, Other, Later };
  std::vector<std::tuple<std::int64_t, int, DWORD>> made;
  std::transform(state.started.begin(), state.started.end(), std::back_inserter(made),
                 [](const fake::StartedProcess& started) {
                   return std::make_tuple(fake::MsInTicks(started.startedAtMs), int{Launched}, started.processId);
                 });
  std::transform(state.otherProcesses.begin(), state.otherProcesses.end(), std::back_inserter(made),
                 [](const auto& other) {
                   return std::make_tuple(fake::MsInTicks(other.second.startsAtMs), int{Other}, other.first);
                 });
  std::transform(state.strangers.begin(), state.strangers.end(), std::back_inserter(made),
                 [](const auto& later) {
                   return std::make_tuple(later.second.startsAtTicks, int{Later}, later.first);
                 });
  std::sort(made.begin(), made.end());
  snapshot.entries.reserve(snapshot.entries.size() + made.size() + state.idsPassedOnAtMs.size() +
                           fake::OpenedProcesses().size());
  if (state.snapshotsListNewestFirst) {
    // Only the sorted part is reversed; the two fixed entries stay at the front.
    std::reverse(made.begin(), made.end());
  }
  std::vector<DWORD> listed;
  for (const auto& each : made) {
    const DWORD id = std::get<2>(each);
    if (std::get<1>(each) == Later) {
      const fake::Stranger& later = state.strangers.at(id);
      // A later process is listed only once it has an id, while it still runs, and when no process
      // with that id has been listed yet.
      if (later.id != 0 && state.clockMs < later.endsAtMs &&
          std::find(listed.begin(), listed.end(), later.id) == listed.end()) {
        snapshot.entries.push_back(fake::Entry(later.id, later.parentId));
        listed.push_back(later.id);
      }
      continue;
    }
    fake::ProcessLife life = {};
    if (fake::LifeOf(id, &life) && life.startsAtMs <= state.clockMs && state.clockMs < life.endsAtMs) {
      snapshot.entries.push_back(fake::Entry(id, life.parentId));
      listed.push_back(id);
    }
  }
  // Ids that were passed on are listed last, with the stranger as parent, once their time has come
  // and if they are not listed already.
  for (const auto& [id, passedAt] : state.idsPassedOnAtMs) {
    if (passedAt <= state.clockMs && std::find(listed.begin(), listed.end(), id) == listed.end()) {
      snapshot.entries.push_back(fake::Entry(id, fake::StrangerProcessId));
      listed.push_back(id);
    }
  }
  // Scans every open OpenProcess has made, closed handles included.
  for (const auto& opened : fake::OpenedProcesses()) {
    if (opened.second.laterProcessOf == 0 && opened.second.strangerStartsAtMs <= state.clockMs &&
        std::find(listed.begin(), listed.end(), opened.second.id) == listed.end()) {
      snapshot.entries.push_back(fake::Entry(opened.second.id, fake::StrangerProcessId));
      listed.push_back(opened.second.id);
    }
  }
  // The log gets the ids after the two fixed entries, in their listed order.
  state.snapshots.push_back(listed);
  auto* handle = fake::MakeHandle<HANDLE>(fake::FirstSnapshotHandle, fake::Snapshots().size());
  fake::Snapshots()[handle] = std::move(snapshot);
  state.openHandles.insert(handle);
  return handle;
}

namespace {

BOOL NextProcessEntry(HANDLE snapshot, PROCESSENTRY32W* entry, bool first) {
  const auto found = fake::Snapshots().find(snapshot);
  if (found == fake::Snapshots().end() || Current().openHandles.count(snapshot) == 0 ||
      entry->dwSize != sizeof(PROCESSENTRY32W)) {
    return FALSE;
  }
  if (first) {
    found->second.next = 0;
  }
  if (found->second.next >= found->second.entries.size()) {
    return FALSE;
  }
  *entry = found->second.entries[found->second.next++];
  return TRUE;
}

}  // namespace

BOOL WINAPI Process32FirstW(HANDLE snapshot, PROCESSENTRY32W* entry) {
  return NextProcessEntry(snapshot, entry, true);
}

BOOL WINAPI Process32NextW(HANDLE snapshot, PROCESSENTRY32W* entry) {
  return NextProcessEntry(snapshot, entry, false);
}

HANDLE WINAPI CreateMutexW(SECURITY_ATTRIBUTES* attributes, BOOL /*initialOwner*/, LPCWSTR name) {
  fake::Record("CreateMutexW");
  auto& state = Current();
  // The name is logged before any check, so refused and failing attempts appear too.
  state.mutexNames.push_back(fake::Utf8(name));
  if (attributes != nullptr && attributes->bInheritHandle != FALSE) {
    throw std::logic_error("the installer must not inherit the mutex");
  }
  if (state.mutexAccessDenied || state.mutexFails) {
    state.lastError = state.mutexAccessDenied ? ERROR_ACCESS_DENIED : ERROR_INVALID_PARAMETER;
    return nullptr;
  }
  auto* mutex = fake::MakeHandle<HANDLE>(fake::MutexHandle, 0);
  state.openHandles.insert(mutex);
  // lastError is set on success as well, so a stale code never looks like ERROR_ALREADY_EXISTS.
  state.lastError = state.mutexHeldElsewhere ? ERROR_ALREADY_EXISTS : 0;
  return mutex;
}

UINT WINAPI GetDriveTypeW(LPCWSTR rootPathName) {
  fake::Record("GetDriveTypeW");
  const std::string root = fake::Utf8(rootPathName);
  // Accepts only a root of the form "X:\"; anything else throws so that the test sees the misuse.
  if (root.size() != 3 || root[1] != ':' || root[2] != '\\') {
    throw std::logic_error("GetDriveTypeW wants a root such as Z:\\, got " + root);
  }
  // The letter is looked up as given, with its case.
  return Current().remoteDrives.count(root[0]) != 0 ? DRIVE_REMOTE : fake::DriveFixed;
}

// A drive that subst made names its folder in the object manager's form
// ("\\??\\C:\\Media"); any other, a device. The list ends in two NULs.
DWORD WINAPI QueryDosDeviceW(LPCWSTR deviceName, LPWSTR targetPath, DWORD max) {
  fake::Record("QueryDosDeviceW");
  const std::string device = fake::Utf8(deviceName);
  if (device.size() != 2 || device[1] != ':') {
    Current().lastError = ERROR_FILE_NOT_FOUND;
    return 0;
  }
  // The letter is upper-cased before the lookup, so "c:" and "C:" find the same drive.
  const auto subst = Current().substDrives.find(static_cast<char>(std::toupper(static_cast<unsigned char>(device[0]))));
  const std::u16string target =
      fake::Utf16(subst != Current().substDrives.end() ? "\\??\\" + subst->second : R"(\Device\HarddiskVolume3)");
  if (target.size() + 2 > max) {
    Current().lastError = ERROR_INSUFFICIENT_BUFFER;
    return 0;
  }
  std::copy(target.begin(), target.end(), targetPath);
  targetPath[target.size()] = u'\0';
  targetPath[target.size() + 1] = u'\0';
  return static_cast<DWORD>(target.size() + 2);
}

BOOL WINAPI EnumWindows(WNDENUMPROC enumProc, LPARAM parameter) {
  fake::Record("EnumWindows");
  auto& state = Current();
  state.enumerationTimesMs.push_back(state.clockMs);
  // Only windows alive at the current ms are offered, in the order State keeps them.
  for (std::size_t index = 0; index < state.windows.size(); ++index) {
    if (!fake::IsAlive(state.windows[index], state.clockMs)) {
      continue;
    }
    // A callback that returns FALSE stops the enumeration, and the call then returns FALSE.
    if (enumProc(fake::WindowAt(index), parameter) == FALSE) {
      return FALSE;
    }
  }
  return TRUE;
}

int WINAPI GetWindowTextA(HWND window, LPSTR text, int maxCount) {
  const fake::Window* found = fake::FindWindow(window);
  // Records no call. An unknown window, an unreadable title or a size of 0 or less gives an empty
  // result, with a NUL written whenever there is room for one.
  if (found == nullptr || found->titleUnreadable || maxCount <= 0) {
    if (maxCount > 0) {
      text[0] = '\0';
    }
    return 0;
  }
  const std::size_t copied =
      std::min(found->title.size(), static_cast<std::size_t>(maxCount) - 1);
  std::memcpy(text, found->title.data(), copied);
  text[copied] = '\0';
  return static_cast<int>(copied);
}

DWORD WINAPI GetWindowThreadProcessId(HWND window, LPDWORD processId) {
  fake::Record("GetWindowThreadProcessId");
  const fake::Window* found = fake::FindWindow(window);
  const auto& started = Current().started;
  if (found == nullptr || (found->ownerProcessId == 0 && started.empty())) {
    return 0;
  }
  *processId = found->ownerProcessId != 0 ? found->ownerProcessId : started[0].processId;
  // A window of a later process: the id it was given.
  const auto later = Current().strangers.find(*processId);
  if (later != Current().strangers.end() && later->second.id != 0 &&
      Current().clockMs >= later->second.startsAtTicks / fake::TicksPerMs) {
    *processId = later->second.id;
  }
  // The thread id is the process id plus one, as CreateProcessW reports it.
  return *processId + 1;
}

BOOL WINAPI IsWindowVisible(HWND window) {
  const fake::Window* found = fake::FindWindow(window);
  // A window counts as visible while its visible flag is set and the clock is before hiddenAtMs.
  return found != nullptr && found->visible && Current().clockMs < found->hiddenAtMs ? TRUE : FALSE;
}

BOOL WINAPI IsIconic(HWND window) {
  const fake::Window* found = fake::FindWindow(window);
  return found != nullptr && found->minimized ? TRUE : FALSE;
}

BOOL WINAPI ShowWindow(HWND /*window*/, int command) {
  fake::Record("ShowWindow");
  // Logs the command whatever the window is, and always succeeds.
  Current().showCommands.push_back(command);
  return TRUE;
}

BOOL WINAPI SetForegroundWindow(HWND window) {
  fake::Record("SetForegroundWindow");
  Current().foregroundWindows.push_back(window);
  return TRUE;
}

// Records no call and compares bytes, without the locale-aware ordering of the real call.
int WINAPI lstrcmpA(LPCSTR first, LPCSTR second) { return std::strcmp(first, second); }

int WINAPI MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  fake::Record("MessageBoxA");
  // Each box remembers which libraries were loaded when it appeared.
  Current().messageBoxes.push_back({owner, text, caption, type, fake::LibrariesLoaded()});
  return Current().messageBoxAnswer;
}

int WINAPI MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
  fake::Record("MessageBoxW");
  Current().messageBoxes.push_back(
      {owner, fake::Utf8(text), fake::Utf8(caption), type, fake::LibrariesLoaded()});
  return Current().messageBoxAnswer;
}

DWORD WINAPI FormatMessageW(DWORD flags, const void* /*source*/, DWORD messageId,
                            DWORD languageId, LPWSTR buffer, DWORD size, void* /*arguments*/) {
  fake::Record("FormatMessageW");
  auto& state = Current();
  state.formatMessageFlags.push_back(flags);
  state.formatMessageLanguages.push_back(languageId);
  const auto message = state.systemMessages.find(messageId);
  // An unknown message, or a buffer too small for the text and its NUL, gives 0 and leaves
  // lastError as it is.
  if (message == state.systemMessages.end() ||
      !fake::CopyOut(fake::Utf16(message->second), buffer, size)) {
    return 0;
  }
  // The length in units, without the NUL.
  return static_cast<DWORD>(fake::Utf16(message->second).size());
}

void WINAPI Sleep(DWORD milliseconds) {
  auto& state = Current();
  // Not recorded, so Sleep never shows in the call log and costs no ticks, but due events still
  // run. The partial ms is dropped because the clock has moved on.
  fake::RunEventsDue();
  state.sleeps.push_back(milliseconds);
  state.clockMs += milliseconds;
  state.ticksIntoMs = 0;
  // Throws once the clock passes clockLimitMs, so that a launcher stuck in a loop ends the test.
  if (state.clockMs > state.clockLimitMs) {
    throw std::runtime_error("the launcher kept waiting past the test's time limit");
  }
}

LONG WINAPI RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD /*options*/, REGSAM desired,
                          HKEY* result) {
  fake::Record("RegOpenKeyExA");
  auto& state = Current();
  state.accessRequested.push_back(desired);
  *result = nullptr;
  // Only keys under HKEY_CURRENT_USER exist, looked up by their exact subkey path.
  if (key != HKEY_CURRENT_USER || state.keys.count(subKey) == 0) {
    return fake::ErrorFileNotFound;
  }
  // A key that denies access still opens for a request that asks for no more than ReadAccess.
  if (state.keysDenyingAccess.count(subKey) != 0 && (desired & ~fake::ReadAccess) != 0) {
    return fake::ErrorAccessDenied;
  }
  // Shared across every test, because Reset cannot reach this counter.
  static std::size_t nextKey = 0;
  *result = fake::MakeHandle<HKEY>(fake::FirstKeyHandle, nextKey++);
  fake::OpenKeyPaths()[*result] = subKey;
  ++state.openKeys;
  return ERROR_SUCCESS;
}

LONG WINAPI RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD /*reserved*/, LPDWORD type,
                             LPBYTE data, LPDWORD dataSize) {
  fake::Record("RegQueryValueExA");
  auto& state = Current();
  const auto open = fake::OpenKeyPaths().find(key);
  if (open == fake::OpenKeyPaths().end()) {
    return fake::ErrorInvalidHandle;
  }
  // operator[] adds an empty key when the path is not in State::keys.
  const auto& values = state.keys[open->second];
  const auto value = values.find(valueName != nullptr ? valueName : "");
  if (value == values.end()) {
    return fake::ErrorFileNotFound;
  }
  if (type != nullptr) {
    *type = value->second.type;
  }
  // A size query sees the stored value. Only a fetch sees valueAtFetch and the growth, which lets
  // a value change between the two.
  std::vector<BYTE> bytes = value->second.data;
  if (data != nullptr) {
    if (state.valueChangesBeforeFetch) {
      bytes = state.valueAtFetch;
    }
    // For example, a value of 6 bytes with valueGrowsBy 2: the size query says 6, and a fetch into
    // 6 bytes gets ERROR_MORE_DATA with *dataSize set to 8.
    bytes.resize(bytes.size() + state.valueGrowsBy, 'x');
  }
  const auto size = static_cast<DWORD>(bytes.size());
  if (data == nullptr) {
    if (dataSize != nullptr) {
      *dataSize = size;
    }
    return ERROR_SUCCESS;
  }
  if (state.valueFetchFails) {
    return fake::ErrorAccessDenied;
  }
  if (dataSize == nullptr || *dataSize < size) {
    if (dataSize != nullptr) {
      *dataSize = size;
    }
    return fake::ErrorMoreData;
  }
  std::copy(bytes.begin(), bytes.end(), data);
  *dataSize = size;
  return ERROR_SUCCESS;
}

LONG WINAPI RegCloseKey(HKEY key) {
  fake::Record("RegCloseKey");
  // A key that is not open, or is closed twice, is refused and leaves openKeys as it is.
  if (fake::OpenKeyPaths().erase(key) == 0) {
    return fake::ErrorInvalidHandle;
  }
  --Current().openKeys;
  return ERROR_SUCCESS;
}

HANDLE WINAPI GetProcessHeap() {
  // The address of a static int: a fixed, non-null token that HeapAlloc and HeapFree ignore.
  static int heap = 0;
  return &heap;
}

LPVOID WINAPI HeapAlloc(HANDLE /*heap*/, DWORD /*flags*/, std::size_t bytes) {
  fake::Record("HeapAlloc");
  auto& state = Current();
  // Requests over heapLimitBytes fail without being counted.
  if (bytes > state.heapLimitBytes) {
    return nullptr;
  }
  ++state.liveAllocations;
  // Fresh heap memory holds whatever was there before; make that visible.
  // Raw memory, as the system's heap gives: sanitizers then see any overrun.
  auto* memory = static_cast<unsigned char*>(std::malloc(bytes == 0 ? 1 : bytes));  // NOLINT(cppcoreguidelines-no-malloc,cppcoreguidelines-owning-memory)
  if (memory != nullptr) {
    std::memset(memory, 0xA5, bytes);
  }
  return memory;
}

BOOL WINAPI HeapFree(HANDLE /*heap*/, DWORD /*flags*/, LPVOID memory) {
  fake::Record("HeapFree");
  // Freeing null leaves the count of live blocks as it is.
  if (memory != nullptr) {
    --Current().liveAllocations;
  }
  std::free(memory);  // NOLINT(cppcoreguidelines-no-malloc)
  return TRUE;
}

UINT WINAPI GetSystemWindowsDirectoryW(LPWSTR buffer, UINT size) {
  fake::Record("GetSystemWindowsDirectoryW");
  const std::string& folder = Current().windowsFolder;
  return folder.empty() ? 0 : static_cast<UINT>(PathOut(folder, buffer, size));
}

UINT WINAPI GetWindowsDirectoryW(LPWSTR buffer, UINT size) {
  fake::Record("GetWindowsDirectoryW");
  // The user's own Windows folder wins when one is set.
  const std::string& folder = Current().usersWindowsFolder.empty() ? Current().windowsFolder
                                                                   : Current().usersWindowsFolder;
  return folder.empty() ? 0 : static_cast<UINT>(PathOut(folder, buffer, size));
}

DWORD WINAPI GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size) {
  fake::Record("GetEnvironmentVariableW");
  const auto& environment = Current().environment;
  // The name is looked up exactly as given, case included.
  const auto variable = environment.find(fake::Utf8(name));
  if (variable == environment.end()) {
    Current().lastError = ERROR_ENVVAR_NOT_FOUND;
    return 0;
  }
  return PathOut(variable->second, buffer, size);
}

HANDLE WINAPI CreateJobObjectW(SECURITY_ATTRIBUTES* attributes, LPCWSTR name) {
  fake::Record("CreateJobObjectW");
  auto& state = Current();
  if (name != nullptr || (attributes != nullptr && attributes->bInheritHandle != FALSE)) {
    // Throws rather than failing, so a test sees a named or inheritable job as misuse.
    throw std::logic_error("the launcher's job is unnamed and never inherited");
  }
  if (state.jobCreationFails) {
    state.lastError = fake::ErrorAccessDenied;
    return nullptr;
  }
  // Handles come from the map's size, and a new job has no process yet.
  auto* job = fake::MakeHandle<HANDLE>(fake::FirstJobHandle, fake::Jobs().size());
  fake::Jobs()[job] = 0;
  state.openHandles.insert(job);
  return job;
}

BOOL WINAPI SetInformationJobObject(HANDLE job, JOBOBJECTINFOCLASS infoClass, LPVOID information,
                                    DWORD length) {
  fake::Record("SetInformationJobObject");
  auto& state = Current();
  if (fake::Jobs().count(job) == 0) {
    state.lastError = fake::ErrorInvalidHandle;
    return FALSE;
  }
  if (infoClass == JobObjectAssociateCompletionPortInformation) {
    const auto* association = static_cast<JOBOBJECT_ASSOCIATE_COMPLETION_PORT*>(information);
    // The structure must have exactly its own size, and AssociateJobPort (kept with the waits)
    // must accept the port.
    if (length != sizeof *association || state.jobPortRefused ||
        !fake::AssociateJobPort(job, association->CompletionPort)) {
      state.lastError = ERROR_INVALID_PARAMETER;
      return FALSE;
    }
    return TRUE;
  }
  // Like the system, the basic form refuses the limits that only the
  // extended one takes (breakaway, kill on close, ...).
  constexpr DWORD BasicLimits = 0xFF;
  DWORD flags = 0;
  if (infoClass == JobObjectExtendedLimitInformation &&
      length == sizeof(JOBOBJECT_EXTENDED_LIMIT_INFORMATION)) {
    // The extended form is accepted with any flags.
    flags = static_cast<JOBOBJECT_EXTENDED_LIMIT_INFORMATION*>(information)->BasicLimitInformation.LimitFlags;
  } else if (infoClass == JobObjectBasicLimitInformation &&
             length == sizeof(JOBOBJECT_BASIC_LIMIT_INFORMATION) &&
             (static_cast<JOBOBJECT_BASIC_LIMIT_INFORMATION*>(information)->LimitFlags & ~BasicLimits) == 0) {
    flags = static_cast<JOBOBJECT_BASIC_LIMIT_INFORMATION*>(information)->LimitFlags;
  } else {
    state.lastError = ERROR_INVALID_PARAMETER;
    return FALSE;
  }
  // The flags are logged even when jobLimitsRefused makes the call fail.
  state.jobLimitFlags.push_back(flags);
  return state.jobLimitsRefused ? FALSE : TRUE;
}

BOOL WINAPI AssignProcessToJobObject(HANDLE job, HANDLE process) {
  fake::Record("AssignProcessToJobObject");
  auto& state = Current();
  const auto found = fake::Jobs().find(job);
  // Only handles that Launch made can join, and whether the handle is still open is not checked.
  auto started = std::find_if(state.started.begin(), state.started.end(),
                              [process](const auto& each) { return each.process == process; });
  if (found == fake::Jobs().end() || started == state.started.end() || state.jobAssignmentRefused) {
    state.lastError = fake::ErrorAccessDenied;
    return FALSE;
  }
  // A second assignment replaces the root that InJobOf traces to.
  found->second = started->processId;
  // Remembers whether the process joined before ResumeThread let it run.
  started->joinedWhileSuspended = !started->resumed;
  return TRUE;
}

BOOL WINAPI QueryInformationJobObject(HANDLE job, JOBOBJECTINFOCLASS infoClass, LPVOID information,
                                      DWORD length, LPDWORD /*returnLength*/) {
  fake::Record("QueryInformationJobObject");
  auto& state = Current();
  const auto found = fake::Jobs().find(job);
  const bool counting = infoClass == JobObjectBasicAccountingInformation;
  if (found == fake::Jobs().end() || state.openHandles.count(job) == 0 ||
      (infoClass != JobObjectBasicProcessIdList && !counting) || state.jobListFails ||
      (!counting && fake::LooksFailNow()) ||
      (counting && (state.jobCountFails || length != sizeof(JOBOBJECT_BASIC_ACCOUNTING_INFORMATION)))) {
    state.lastError = fake::ErrorInvalidHandle;
    return FALSE;
  }
  // The members that have started by now, in the order they joined, and
  // those of them still running.
  std::vector<std::pair<std::int64_t, DWORD>> members;
  std::vector<std::pair<std::int64_t, DWORD>> joined;
  std::vector<DWORD> ids;
  std::transform(state.started.begin(), state.started.end(), std::back_inserter(ids),
                 [](const fake::StartedProcess& started) { return started.processId; });
  std::transform(state.otherProcesses.begin(), state.otherProcesses.end(), std::back_inserter(ids),
                 [](const auto& other) { return other.first; });
  for (const DWORD id : ids) {
    fake::ProcessLife life = {};
    if (fake::LifeOf(id, &life) && life.startsAtMs <= state.clockMs &&
        fake::InJobOf(id, found->second)) {
      joined.emplace_back(life.startsAtMs, id);
      if (state.clockMs < life.endsAtMs) {
        members.emplace_back(life.startsAtMs, id);
      }
    }
  }
  // Later processes of the tree that took an ended process's id join too.
  fake::GiveLaterProcessesTheirIds();
  for (const auto& [formerId, later] : state.strangers) {
    if (later.joinsTheJob && later.id != 0) {
      const std::int64_t startsAtMs = later.startsAtTicks / fake::TicksPerMs;
      joined.emplace_back(startsAtMs, later.id);
      if (state.clockMs < later.endsAtMs) {
        members.emplace_back(startsAtMs, later.id);
      }
    }
  }
  if (counting) {
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting = {};
    accounting.TotalProcesses = static_cast<DWORD>(joined.size());
    accounting.ActiveProcesses = static_cast<DWORD>(members.size());
    std::memcpy(information, &accounting, sizeof accounting);
    return TRUE;
  }
  // Sorted by start and then id.
  std::sort(members.begin(), members.end());
  constexpr std::size_t Header = offsetof(JOBOBJECT_BASIC_PROCESS_ID_LIST, ProcessIdList);
  // The room left after the header, in whole ids. For example, the header plus two ULONG_PTRs with
  // three members lists two, reports three as assigned and fails with ERROR_MORE_DATA.
  const std::size_t room = length > Header ? (length - Header) / sizeof(ULONG_PTR) : 0;
  auto* list = static_cast<JOBOBJECT_BASIC_PROCESS_ID_LIST*>(information);
  auto* listed = reinterpret_cast<ULONG_PTR*>(static_cast<char*>(information) + Header);
  const std::size_t count = std::min(room, members.size());
  std::vector<DWORD> named;
  for (std::size_t index = 0; index < count; ++index) {
    listed[index] = members[index].second;
    named.push_back(members[index].second);
  }
  list->NumberOfAssignedProcesses = static_cast<DWORD>(members.size());
  list->NumberOfProcessIdsInList = static_cast<DWORD>(count);
  // The log keeps the ids actually listed, even when the call fails.
  state.jobLists.push_back(named);
  if (count < members.size()) {
    state.lastError = ERROR_MORE_DATA;
    return FALSE;
  }
  return TRUE;
}

BOOL WINAPI IsProcessInJob(HANDLE process, HANDLE job, BOOL* result) {
  fake::Record("IsProcessInJob");
  const auto found = fake::Jobs().find(job);
  DWORD id = 0;
  bool stranger = false;
  if (Current().jobMembershipUnanswered || found == fake::Jobs().end() ||
      Current().openHandles.count(process) == 0 || !fake::IdBehind(process, &id, &stranger)) {
    Current().lastError = fake::ErrorAccessDenied;
    return FALSE;
  }
  const auto opened = fake::OpenedProcesses().find(process);
  const DWORD laterOf = opened != fake::OpenedProcesses().end() ? opened->second.laterProcessOf : 0;
  const bool laterMember = laterOf != 0 && Current().strangers.at(laterOf).joinsTheJob;
  *result = laterMember || (!stranger && fake::InJobOf(id, found->second)) ? TRUE : FALSE;
  return TRUE;
}

DWORD WINAPI ResumeThread(HANDLE thread) {
  fake::Record("ResumeThread");
  auto& state = Current();
  auto started = std::find_if(state.started.begin(), state.started.end(),
                              [thread](const auto& each) { return each.thread == thread; });
  // Only thread handles that Launch made and that are still open can be resumed.
  if (started == state.started.end() || state.resumeFails || state.openHandles.count(thread) == 0) {
    state.lastError = fake::ErrorAccessDenied;
    return 0xFFFFFFFFU;
  }
  started->resumed = true;
  // The count of suspensions before this one.
  return 1;
}

BOOL WINAPI TerminateProcess(HANDLE process, UINT exitCode) {
  fake::Record("TerminateProcess");
  // Only the exit code is logged. The process's scripted end stays as it was.
  Current().terminations.push_back(exitCode);
  return Current().openHandles.count(process) != 0 ? TRUE : FALSE;
}

// The major version in the low byte, the minor version in the next, the
// build in the high word.
DWORD WINAPI GetVersion() {
  constexpr DWORD BuildNumber = 19045;
  // For example, major 6 and minor 1 give 0x0106 in the low word, with the build number in the
  // high word.
  return Current().windowsMajorVersion | (Current().windowsMinorVersion << 8U) |
         (BuildNumber << 16U);
}

// Records no call.
DWORD WINAPI GetCurrentProcessId() { return fake::LauncherProcessId; }

BOOL WINAPI ProcessIdToSessionId(DWORD processId, DWORD* sessionId) {
  fake::Record("ProcessIdToSessionId");
  auto& state = Current();
  // Only the launcher's own id is answered. Any other id gives ERROR_INVALID_PARAMETER, and an
  // unreadable session gives ERROR_ACCESS_DENIED.
  if (state.sessionId == fake::UnreadableSession || processId != fake::LauncherProcessId) {
    state.lastError = processId != fake::LauncherProcessId ? ERROR_INVALID_PARAMETER : ERROR_ACCESS_DENIED;
    return FALSE;
  }
  *sessionId = state.sessionId;
  return TRUE;
}
