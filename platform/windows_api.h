// The one door through which the launcher reaches the operating system.
//
// The Windows build takes the toolchain's own headers. The native build, used
// for unit tests, sanitizers and fuzzers, declares here only the handful of
// types and calls the launcher makes; a scripted fake in tests/ defines them.
// Launcher code includes this header and never <windows.h> directly, so one
// source tree serves both builds.
#pragma once

#if defined(_WIN32)

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// Left out by the lean windows.h: the shell's start, for an installer that
// needs elevation, and the COM set-up that start asks for.
#include <objbase.h>
#include <shellapi.h>
// Also left out: the network drive names, for a mapped drive's UNC form,
// and the process snapshot that finds the processes an installer starts.
#include <tlhelp32.h>
#include <winnetwk.h>

// Windows' answer to starting a program that asks for elevation from one
// that isn't elevated; the toolchain's winerror.h predates it.
#ifndef ERROR_ELEVATION_REQUIRED
constexpr DWORD ERROR_ELEVATION_REQUIRED = 740;
#endif

// A wide text literal of the build's WCHAR: wchar_t on Windows, where it is
// 16 bits; char16_t in the native build, where wchar_t is 32.
#define WIDE_TEXT(text) L##text  // NOLINT(cppcoreguidelines-macro-usage)

#else

#include <cstddef>
#include <cstdint>

#define WINAPI
#define CALLBACK

using BOOL = int;
using BYTE = unsigned char;
using UINT = unsigned int;
using DWORD = std::uint32_t;
using LONG = std::int32_t;
using ULONG = std::uint32_t;
using HRESULT = std::int32_t;
using LCID = DWORD;
using REGSAM = DWORD;
using LPARAM = std::intptr_t;
using HANDLE = void*;
using LPSTR = char*;
using LPCSTR = const char*;
using WCHAR = char16_t;
using LPWSTR = WCHAR*;
using LPCWSTR = const WCHAR*;
using LPBYTE = BYTE*;
using LPDWORD = DWORD*;
using LPVOID = void*;
using ULONG_PTR = std::uintptr_t;

// Distinct pointer types, as on Windows, so a window can't be passed as a key.
struct WindowHandleTag;
using HWND = WindowHandleTag*;
struct KeyHandleTag;
using HKEY = KeyHandleTag*;
struct ModuleHandleTag;
using HMODULE = ModuleHandleTag*;
struct WindowStationHandleTag;
using HWINSTA = WindowStationHandleTag*;
struct WinEventHookTag;
using HWINEVENTHOOK = WinEventHookTag*;
using WPARAM = std::uintptr_t;
using LRESULT = std::intptr_t;
// Never looked into: a job's messages carry a process id in its place.
struct OVERLAPPED;
using LPOVERLAPPED = OVERLAPPED*;

// Only the preprocessor can choose a literal's prefix.
#define WIDE_TEXT(text) u##text  // NOLINT(cppcoreguidelines-macro-usage)

using WNDENUMPROC = BOOL(CALLBACK*)(HWND, LPARAM);
using FARPROC = std::intptr_t(WINAPI*)();
using WINEVENTPROC = void(CALLBACK*)(HWINEVENTHOOK, DWORD, HWND, LONG, LONG, DWORD, DWORD);

// Screen coordinates, carried only inside MSG; the fake's PeekMessageW never writes a MSG.
struct POINT {
  LONG x;
  LONG y;
};

// Filled by PeekMessageW only when it returns TRUE. The fake's always returns FALSE after calling
// the hooks, so a loop that peeks until FALSE stops after one call and DispatchMessageW gets
// nothing.
struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
};

// Given to SetInformationJobObject with JobObjectAssociateCompletionPortInformation, so the job
// posts its messages to the port. In the fake, a port tied by AssociateJobPort reports only
// changes from the tie's moment on, and always hands back key 0.
struct JOBOBJECT_ASSOCIATE_COMPLETION_PORT {
  LPVOID CompletionKey;
  HANDLE CompletionPort;
};

// nLength must hold sizeof the struct; passing null instead gives default security and a handle no
// child inherits.
struct SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
};

// cb must hold sizeof the struct; dwFlags says which other fields the system reads, so a zeroed
// struct with only cb set asks for defaults.
struct STARTUPINFOW {
  DWORD cb;
  LPWSTR lpReserved;
  LPWSTR lpDesktop;
  LPWSTR lpTitle;
  DWORD dwX;
  DWORD dwY;
  DWORD dwXSize;
  DWORD dwYSize;
  DWORD dwXCountChars;
  DWORD dwYCountChars;
  DWORD dwFillAttribute;
  DWORD dwFlags;
  std::uint16_t wShowWindow;
  std::uint16_t cbReserved2;
  LPBYTE lpReserved2;
  HANDLE hStdInput;
  HANDLE hStdOutput;
  HANDLE hStdError;
};

// cbSize must hold sizeof the struct. hProcess is filled only when fMask has
// SEE_MASK_NOCLOSEPROCESS, may stay null even then, and is the caller's to close.
struct SHELLEXECUTEINFOW {
  DWORD cbSize;
  ULONG fMask;
  HWND hwnd;
  LPCWSTR lpVerb;
  LPCWSTR lpFile;
  LPCWSTR lpParameters;
  LPCWSTR lpDirectory;
  int nShow;
  HMODULE hInstApp;
  void* lpIDList;
  LPCWSTR lpClass;
  HKEY hkeyClass;
  DWORD dwHotKey;
  HANDLE hIcon;
  HANDLE hProcess;
};

// WNetGetUniversalNameW writes this struct at the buffer's start and the text behind it, with
// lpUniversalName pointing into that same buffer; so the buffer must hold both, and the pointer
// lives only as long as the buffer.
struct UNIVERSAL_NAME_INFOW {
  LPWSTR lpUniversalName;
};

// Filled by GetUserObjectInformationW for UOI_FLAGS; for a window station, dwFlags has WSF_VISIBLE
// when its windows can be seen by a user.
struct USEROBJECTFLAGS {
  BOOL fInherit;
  BOOL fReserved;
  DWORD dwFlags;
};

// One 64-bit count of 100-nanosecond ticks, split in halves: (high << 32) | low. Take differences
// on the joined value: high 5, low 0xFFFFFFFF and high 6, low 0 are one tick apart.
struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};

// dwSize must be set to sizeof the struct before Process32FirstW, or the call fails. szExeFile is
// the file name without its folder, and th32ParentProcessID may since belong to another process.
struct PROCESSENTRY32W {
  DWORD dwSize;
  DWORD cntUsage;
  DWORD th32ProcessID;
  ULONG_PTR th32DefaultHeapID;
  DWORD th32ModuleID;
  DWORD cntThreads;
  DWORD th32ParentProcessID;
  LONG pcPriClassBase;
  DWORD dwFlags;
  WCHAR szExeFile[260];
};

// A job's process list: a count, then as many ids as the caller made room
// for behind it.
struct JOBOBJECT_BASIC_PROCESS_ID_LIST {
  // Counts every process in the job, listed or not; when it exceeds NumberOfProcessIdsInList the
  // list was cut short for lack of room.
  DWORD NumberOfAssignedProcesses;
  DWORD NumberOfProcessIdsInList;
  // Room for n ids is sizeof the struct plus n - 1 more ULONG_PTR; for 4 ids on a 64-bit build, 16
  // + 3 × 8 = 40 bytes.
  ULONG_PTR ProcessIdList[1];
};

// Only limits named in LimitFlags take effect, so setting JOB_OBJECT_LIMIT_BREAKAWAY_OK alone
// leaves every other limit off.
struct JOBOBJECT_BASIC_LIMIT_INFORMATION {
  std::int64_t PerProcessUserTimeLimit;
  std::int64_t PerJobUserTimeLimit;
  DWORD LimitFlags;
  std::size_t MinimumWorkingSetSize;
  std::size_t MaximumWorkingSetSize;
  DWORD ActiveProcessLimit;
  ULONG_PTR Affinity;
  DWORD PriorityClass;
  DWORD SchedulingClass;
};

struct IO_COUNTERS {
  std::uint64_t ReadOperationCount;
  std::uint64_t WriteOperationCount;
  std::uint64_t OtherOperationCount;
  std::uint64_t ReadTransferCount;
  std::uint64_t WriteTransferCount;
  std::uint64_t OtherTransferCount;
};

struct JOBOBJECT_EXTENDED_LIMIT_INFORMATION {
  JOBOBJECT_BASIC_LIMIT_INFORMATION BasicLimitInformation;
  IO_COUNTERS IoInfo;
  std::size_t ProcessMemoryLimit;
  std::size_t JobMemoryLimit;
  std::size_t PeakProcessMemoryUsed;
  std::size_t PeakJobMemoryUsed;
};

// ActiveProcesses counts members running now, TotalProcesses every one ever assigned; a job whose
// members all ended reads 0 active.
struct JOBOBJECT_BASIC_ACCOUNTING_INFORMATION {
  std::int64_t TotalUserTime;
  std::int64_t TotalKernelTime;
  std::int64_t ThisPeriodTotalUserTime;
  std::int64_t ThisPeriodTotalKernelTime;
  DWORD TotalPageFaultCount;
  DWORD TotalProcesses;
  DWORD ActiveProcesses;
  DWORD TotalTerminatedProcesses;
};

// Each class pairs with the struct of the matching name, and the length passed must be that
// struct's size.
enum JOBOBJECTINFOCLASS {
  JobObjectBasicAccountingInformation = 1,
  JobObjectBasicLimitInformation = 2,
  JobObjectBasicProcessIdList = 3,
  JobObjectAssociateCompletionPortInformation = 7,
  JobObjectExtendedLimitInformation = 9,
};

// CreateProcessW fills two handles the caller must close, the process's and its first thread's;
// with CREATE_SUSPENDED that thread runs nothing until ResumeThread, so the process can join a job
// before it starts any child.
struct PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread;
  DWORD dwProcessId;
  DWORD dwThreadId;
};

constexpr BOOL FALSE = 0;
constexpr BOOL TRUE = 1;
constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFU;
// A wait returns WAIT_OBJECT_0 plus the signalled handle's index, and MsgWaitForMultipleObjectsEx
// returns WAIT_OBJECT_0 + count for input; with three handles and a hook event first, the fake
// returns 3.
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFU;
// A wait that also takes messages gives one slot to the queue, leaving 63 handles; the fake throws
// above that.
constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;
// The fake checks only that some bit of it is in the wake mask before letting hook events end a
// wait.
constexpr DWORD QS_ALLINPUT = 0x04FF;
constexpr DWORD MWMO_INPUTAVAILABLE = 0x0004;
constexpr UINT PM_REMOVE = 0x0001;
// The fake posts only NEW_PROCESS at a member's start, EXIT_PROCESS at its end and
// ACTIVE_PROCESS_ZERO whenever the running count falls to zero, each late by the test's
// jobMessagesLateByMs.
constexpr DWORD JOB_OBJECT_MSG_ACTIVE_PROCESS_ZERO = 4;
constexpr DWORD JOB_OBJECT_MSG_NEW_PROCESS = 6;
constexpr DWORD JOB_OBJECT_MSG_EXIT_PROCESS = 7;
constexpr DWORD JOB_OBJECT_MSG_ABNORMAL_EXIT_PROCESS = 8;
// The fake delivers only DESTROY and HIDE, but a hook asks for a range, so one from DESTROY to
// HIDE also covers SHOW.
constexpr DWORD EVENT_OBJECT_DESTROY = 0x8001;
constexpr DWORD EVENT_OBJECT_SHOW = 0x8002;
constexpr DWORD EVENT_OBJECT_HIDE = 0x8003;
// Zero: out of context means no WINEVENT_INCONTEXT bit, and the procedure runs in this process
// when the thread takes messages, as the fake's PeekMessageW calls it.
constexpr DWORD WINEVENT_OUTOFCONTEXT = 0x0000;
constexpr DWORD WINEVENT_SKIPOWNPROCESS = 0x0002;
constexpr LONG OBJID_WINDOW = 0;
constexpr LONG CHILDID_SELF = 0;
// A LONG, as the registry calls return their error directly; the other codes are DWORDs read from
// GetLastError.
constexpr LONG ERROR_SUCCESS = 0;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_ENVVAR_NOT_FOUND = 203;
constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
// RegQueryValueExA returns this when the room offered is smaller than the value, which is how a
// value that grew fails TRegValue's fetch.
constexpr DWORD ERROR_MORE_DATA = 234;
constexpr DWORD ERROR_BAD_PATHNAME = 161;
constexpr DWORD ERROR_BAD_EXE_FORMAT = 193;
constexpr DWORD ERROR_ALREADY_EXISTS = 183;
constexpr DWORD ERROR_FILENAME_EXCED_RANGE = 206;
constexpr DWORD ERROR_INSTALL_ALREADY_RUNNING = 1618;
constexpr DWORD ERROR_PRODUCT_VERSION = 1638;
constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
// CreateProcessW fails with this for a program that asks for elevation; ShellExecuteExW can start
// it after the user's consent, and gives ERROR_CANCELLED when the user declines.
constexpr DWORD ERROR_ELEVATION_REQUIRED = 740;
constexpr DWORD ERROR_CANCELLED = 1223;
constexpr ULONG SEE_MASK_NOCLOSEPROCESS = 0x40;
constexpr ULONG SEE_MASK_FLAG_NO_UI = 0x400;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_RESTORE = 9;
// SYNCHRONIZE is needed to wait on a process handle; the limited query right suffices for
// GetExitCodeProcess and QueryFullProcessImageNameW.
constexpr DWORD SYNCHRONIZE = 0x00100000;
constexpr DWORD PROCESS_QUERY_INFORMATION = 0x0400;
constexpr DWORD PROCESS_QUERY_LIMITED_INFORMATION = 0x1000;
// GetExitCodeProcess reports this for a running process, and also for one that ended with this
// code; only a wait on the handle tells the two apart.
constexpr DWORD STILL_ACTIVE = 259;
constexpr DWORD TH32CS_SNAPPROCESS = 0x2;
constexpr DWORD CREATE_SUSPENDED = 0x4;
constexpr DWORD JOB_OBJECT_LIMIT_BREAKAWAY_OK = 0x800;
constexpr int UOI_FLAGS = 1;
constexpr DWORD WSF_VISIBLE = 0x0001;
// The system's own sentinel value, never dereferenced.
inline void* const INVALID_HANDLE_VALUE =
    reinterpret_cast<HANDLE>(~std::uintptr_t{0});  // NOLINT(performance-no-int-to-ptr)
// GetDriveTypeW's answer for a network drive; the root passed ends in a backslash, as in Z:\.
constexpr UINT DRIVE_REMOTE = 4;
constexpr DWORD UNIVERSAL_NAME_INFO_LEVEL = 1;
constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
constexpr DWORD COINIT_DISABLE_OLE1DDE = 0x4;
constexpr DWORD LOAD_WITH_ALTERED_SEARCH_PATH = 0x0008;
constexpr DWORD LOAD_LIBRARY_SEARCH_SYSTEM32 = 0x0800;
// Together they turn a GetLastError code into the system's text, leaving %1-style inserts as they
// are, since no arguments are given.
constexpr DWORD FORMAT_MESSAGE_IGNORE_INSERTS = 0x0200;
constexpr DWORD FORMAT_MESSAGE_FROM_SYSTEM = 0x1000;
// Button and icon flags are ORed: MB_YESNO | MB_ICONQUESTION is 0x24, and the box answers IDYES or
// IDNO.
constexpr UINT MB_OK = 0x00;
constexpr UINT MB_YESNO = 0x04;
constexpr UINT MB_ICONERROR = 0x10;
constexpr UINT MB_ICONQUESTION = 0x20;
constexpr int IDYES = 6;
constexpr int IDNO = 7;
// Predefined keys are sentinel handle values, never dereferenced.
inline KeyHandleTag* const HKEY_CURRENT_USER =
    reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000001U));  // NOLINT(performance-no-int-to-ptr)

LPSTR WINAPI GetCommandLineA();
LPWSTR WINAPI GetCommandLineW();
// Read right after the failing call, as later calls may overwrite it; the fake keeps it in its
// state's lastError.
DWORD WINAPI GetLastError();
HMODULE WINAPI GetModuleHandleA(LPCSTR moduleName);
FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR procName);
HMODULE WINAPI LoadLibraryExA(LPCSTR fileName, HANDLE file, DWORD flags);
UINT WINAPI GetSystemDirectoryA(LPSTR buffer, UINT size);
DWORD WINAPI GetCurrentDirectoryW(DWORD size, LPWSTR buffer);
DWORD WINAPI GetTempPathW(DWORD size, LPWSTR buffer);
// When size is too small it returns the length needed counting the NUL, otherwise the length
// copied without it; so a result below size means success.
DWORD WINAPI GetLongPathNameW(LPCWSTR shortPath, LPWSTR longPath, DWORD size);
DWORD WINAPI CharUpperBuffW(LPWSTR text, DWORD length);
HWINSTA WINAPI GetProcessWindowStation();
BOOL WINAPI GetUserObjectInformationW(HANDLE object, int index, LPVOID information, DWORD length,
                                      LPDWORD lengthNeeded);
// When the path does not fit it returns size and the text may lack its NUL, which is why
// RunStartup writes one itself.
DWORD WINAPI GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size);
DWORD WINAPI GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size);
LCID WINAPI GetThreadLocale();
DWORD WINAPI GetFileAttributesW(LPCWSTR fileName);
BOOL WINAPI CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine,
                           SECURITY_ATTRIBUTES* processAttributes,
                           SECURITY_ATTRIBUTES* threadAttributes, BOOL inheritHandles,
                           DWORD creationFlags, LPVOID environment, LPCWSTR currentDirectory,
                           STARTUPINFOW* startupInfo, PROCESS_INFORMATION* processInformation);
DWORD WINAPI FormatMessageW(DWORD flags, const void* source, DWORD messageId, DWORD languageId,
                            LPWSTR buffer, DWORD size, void* arguments);
BOOL WINAPI CloseHandle(HANDLE object);
HANDLE WINAPI OpenProcess(DWORD desiredAccess, BOOL inheritHandle, DWORD processId);
BOOL WINAPI GetExitCodeProcess(HANDLE process, LPDWORD exitCode);
DWORD WINAPI GetProcessId(HANDLE process);
BOOL WINAPI GetProcessTimes(HANDLE process, FILETIME* creationTime, FILETIME* exitTime,
                            FILETIME* kernelTime, FILETIME* userTime);
void WINAPI GetSystemTimeAsFileTime(FILETIME* systemTime);
// Fails with INVALID_HANDLE_VALUE, not null.
HANDLE WINAPI CreateToolhelp32Snapshot(DWORD flags, DWORD processId);
BOOL WINAPI Process32FirstW(HANDLE snapshot, PROCESSENTRY32W* entry);
BOOL WINAPI Process32NextW(HANDLE snapshot, PROCESSENTRY32W* entry);
HANDLE WINAPI CreateJobObjectW(SECURITY_ATTRIBUTES* attributes, LPCWSTR name);
BOOL WINAPI SetInformationJobObject(HANDLE job, JOBOBJECTINFOCLASS infoClass, LPVOID information,
                                    DWORD length);
BOOL WINAPI AssignProcessToJobObject(HANDLE job, HANDLE process);
BOOL WINAPI QueryInformationJobObject(HANDLE job, JOBOBJECTINFOCLASS infoClass,
                                      LPVOID information, DWORD length, LPDWORD returnLength);
BOOL WINAPI IsProcessInJob(HANDLE process, HANDLE job, BOOL* result);
DWORD WINAPI ResumeThread(HANDLE thread);
BOOL WINAPI TerminateProcess(HANDLE process, UINT exitCode);
UINT WINAPI GetSystemWindowsDirectoryW(LPWSTR buffer, UINT size);
UINT WINAPI GetWindowsDirectoryW(LPWSTR buffer, UINT size);
DWORD WINAPI GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size);
// Returns a handle even when the name exists, with GetLastError then giving ERROR_ALREADY_EXISTS;
// that marks an earlier holder, not a failure.
HANDLE WINAPI CreateMutexW(SECURITY_ATTRIBUTES* attributes, BOOL initialOwner, LPCWSTR name);
UINT WINAPI GetDriveTypeW(LPCWSTR rootPathName);
DWORD WINAPI QueryDosDeviceW(LPCWSTR deviceName, LPWSTR targetPath, DWORD max);
DWORD WINAPI WaitForSingleObject(HANDLE object, DWORD milliseconds);
DWORD WINAPI MsgWaitForMultipleObjectsEx(DWORD count, const HANDLE* handles, DWORD milliseconds,
                                         DWORD wakeMask, DWORD flags);
// Milliseconds, wrapping at 2^32; an unsigned difference survives the wrap, as 0x10 - 0xFFFFFFF0 =
// 0x20. The fake adds its virtual clock to tickCountAtZero, so a test can place the wrap.
DWORD WINAPI GetTickCount();
HANDLE WINAPI CreateIoCompletionPort(HANDLE file, HANDLE existingPort, ULONG_PTR key,
                                     DWORD concurrentThreads);
// On a time-out or a bad port it returns FALSE with *overlapped null; the fake then sets
// WAIT_TIMEOUT or an invalid-handle error, and on success moves its clock to the message's time.
BOOL WINAPI GetQueuedCompletionStatus(HANDLE port, LPDWORD bytes, ULONG_PTR* key,
                                      LPOVERLAPPED* overlapped, DWORD milliseconds);
// processId 0 hooks every process; the fake likewise filters by owner only for a nonzero id, and
// never hands a hook an event from before it was set.
HWINEVENTHOOK WINAPI SetWinEventHook(DWORD eventMin, DWORD eventMax, HMODULE module,
                                     WINEVENTPROC proc, DWORD processId, DWORD threadId,
                                     DWORD flags);
BOOL WINAPI UnhookWinEvent(HWINEVENTHOOK hook);
BOOL WINAPI PeekMessageW(MSG* message, HWND window, UINT filterMin, UINT filterMax, UINT remove);
LRESULT WINAPI DispatchMessageW(const MSG* message);
BOOL WINAPI EnumWindows(WNDENUMPROC enumProc, LPARAM parameter);
int WINAPI GetWindowTextA(HWND window, LPSTR text, int maxCount);
DWORD WINAPI GetWindowThreadProcessId(HWND window, LPDWORD processId);
BOOL WINAPI IsWindowVisible(HWND window);
BOOL WINAPI IsIconic(HWND window);
BOOL WINAPI ShowWindow(HWND window, int command);
BOOL WINAPI SetForegroundWindow(HWND window);
int WINAPI lstrcmpA(LPCSTR first, LPCSTR second);
int WINAPI MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
int WINAPI MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);
void WINAPI Sleep(DWORD milliseconds);
LONG WINAPI RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM desired,
                          HKEY* result);
// With data null only the size is asked; with too little room it returns ERROR_MORE_DATA and sets
// dataSize to the size needed.
LONG WINAPI RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD reserved, LPDWORD type,
                             LPBYTE data, LPDWORD dataSize);
LONG WINAPI RegCloseKey(HKEY key);
// Looked up at run time and never called by name, as a system may lack them:
// declared so that their types, calling convention included, come from one
// declaration in both builds (decltype(&::SetDefaultDllDirectories)).
BOOL WINAPI SetDefaultDllDirectories(DWORD flags);
BOOL WINAPI SetDllDirectoryA(LPCSTR folder);
BOOL WINAPI ShellExecuteExW(SHELLEXECUTEINFOW* info);
// Each success must be matched by one CoUninitialize on the same thread.
HRESULT WINAPI CoInitializeEx(LPVOID reserved, DWORD model);
void WINAPI CoUninitialize();
// On entry *size is the room in units; on return it is the name's length without its NUL.
BOOL WINAPI QueryFullProcessImageNameW(HANDLE process, DWORD flags, LPWSTR name, LPDWORD size);
DWORD WINAPI WNetGetUniversalNameW(LPCWSTR localPath, DWORD infoLevel, LPVOID buffer,
                                   LPDWORD bufferSize);

HANDLE WINAPI GetProcessHeap();
// With no flags the memory is not zeroed and failure gives null; HeapFree must be given the same
// heap.
LPVOID WINAPI HeapAlloc(HANDLE heap, DWORD flags, std::size_t bytes);
BOOL WINAPI HeapFree(HANDLE heap, DWORD flags, LPVOID memory);

DWORD WINAPI GetVersion();
DWORD WINAPI GetCurrentProcessId();
BOOL WINAPI ProcessIdToSessionId(DWORD processId, DWORD* sessionId);

#endif
