/*
 * Drives RunStartup and LoadSystemLibrary against the fake Windows layer and checks, from the
 * order of the recorded calls, that the library search is restricted before the command line is
 * read. Each test resets the fake in SetUp, sets its inputs, runs the start-up with RecordingEntry
 * as the program's entry, then inspects the fake's call log, library loads and allocation count.
 * The parameterised suite covers systems where restricting is refused or its calls are absent, so
 * the system folder's copies are preloaded instead. The failure cases check that the entry is
 * skipped yet nothing allocated is left live.
 */
#include "platform/startup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "platform/library_search.h"
#include "tests/fake/fake_windows.h"
#include "tests/unit/case_name.h"

namespace {

// A status that no other path returns, so a run that yields it proves the entry ran and its status
// was passed through.
constexpr int EntryStatus = 42;
constexpr char SystemFolder[] = "C:\\Windows\\system32";

std::vector<std::string> EntryArguments;
int EntryCalls = 0;

// Returns EntryStatus only when argv[argc] is null, so every comparison against EntryStatus also
// checks that the vector is terminated.
int RecordingEntry(int argc, char** argv) {
  ++EntryCalls;
  EntryArguments.assign(argv, argv + argc);
  return argv[argc] == nullptr ? EntryStatus : -1;
}

class Startup : public testing::Test {
 protected:
  // The looping tests call this directly as well, so each sub-case starts from a reset fake and
  // cleared entry records.
  void SetUp() override {
    fake::Reset();
    fake::Current().modulePath = "D:\\setup.exe";
    fake::Current().systemFolder = SystemFolder;
    EntryArguments.clear();
    EntryCalls = 0;
  }

  // The calls made before the first one that is not part of restricting the
  // library search.
  static std::vector<std::string> CallsBefore(const std::string& name) {
    const auto& calls = fake::Current().calls;
    // FirstCall gives a negative index when the call is absent; clamping to zero then yields an
    // empty list instead of an invalid range, after EXPECT_GE has recorded the failure.
    const int index = fake::FirstCall(name);
    EXPECT_GE(index, 0) << name << " was never called";
    return {calls.begin(), calls.begin() + std::max(index, 0)};
  }
};

TEST_F(Startup, RestrictsTheLibrarySearchBeforeAnythingElse) {
  fake::Current().commandLine = "\"D:\\setup.exe\" -autorun";
  EXPECT_EQ(RunStartup(RecordingEntry), EntryStatus);

  const std::vector<std::string> lookup = {"GetModuleHandleA", "GetProcAddress"};
  // Only the run-time lookup of SetDefaultDllDirectories may come before it.
  EXPECT_EQ(CallsBefore("SetDefaultDllDirectories"), lookup);
  EXPECT_EQ(fake::Current().defaultDllDirectories, std::vector<DWORD>{LOAD_LIBRARY_SEARCH_SYSTEM32});
  // Restricted, the search needs no stand-ins.
  EXPECT_EQ(fake::CallCount("SetDllDirectoryA"), 0);
  EXPECT_TRUE(fake::Current().libraryLoads.empty());

  EXPECT_EQ(EntryArguments, (std::vector<std::string>{"D:\\setup.exe", "-autorun"}));
  // Zero live allocations means the argument vector built for the entry was freed after it
  // returned.
  EXPECT_EQ(fake::Current().liveAllocations, 0);
}

// missingCalls are names the fake reports absent; restrictingFails makes SetDefaultDllDirectories
// present but failing; dropsCurrentFolder expects one SetDllDirectoryA with an empty string;
// loadFlags is the flag every preload must carry.
struct FallbackCase {
  const char* name;
  std::set<std::string> missingCalls;
  bool restrictingFails;
  bool dropsCurrentFolder;
  DWORD loadFlags;
};

// Lets test output name a row by its name instead of dumping its fields.
void PrintTo(const FallbackCase& row, std::ostream* out) { *out << row.name; }

class StartupFallback : public Startup, public testing::WithParamInterface<FallbackCase> {};

// Where the search cannot be restricted, the current folder is dropped and
// the libraries a windowed process loads by name are loaded from the system
// folder, all before the command line is even read.
TEST_P(StartupFallback, LoadsTheSystemCopiesBeforeAnythingElse) {
  const FallbackCase& row = GetParam();
  fake::Current().missingCalls = row.missingCalls;
  fake::Current().restrictingSearchFails = row.restrictingFails;
  EXPECT_EQ(RunStartup(RecordingEntry), EntryStatus);

  const std::vector<std::string> before = CallsBefore("GetCommandLineA");
  const std::set<std::string> restricting = {"GetModuleHandleA", "GetProcAddress",
                                             "SetDefaultDllDirectories", "SetDllDirectoryA",
                                             "GetSystemDirectoryA", "LoadLibraryExA"};
  for (const std::string& call : before) {
    EXPECT_EQ(restricting.count(call), 1U) << call << " came before the search was restricted";
  }
  for (const char* call : {"LoadLibraryExA", "SetDllDirectoryA"}) {
    // Equal counts mean no preload or folder change happened after GetCommandLineA.
    EXPECT_EQ(std::count(before.begin(), before.end(), call), fake::CallCount(call))
        << call << " came after the command line was read";
  }
  EXPECT_FALSE(fake::Current().libraryLoads.empty());
  // A list holding one empty string is a single SetDllDirectoryA("") call; an empty list means it
  // was never called.
  EXPECT_EQ(fake::Current().dllDirectories,
            row.dropsCurrentFolder ? std::vector<std::string>{""} : std::vector<std::string>{});
  if (row.dropsCurrentFolder) {
    EXPECT_LT(fake::FirstCall("SetDllDirectoryA"), fake::FirstCall("LoadLibraryExA"));
  }

  std::set<std::string> loaded;
  const std::string folder = std::string(SystemFolder) + "\\";
  for (const fake::LibraryLoad& load : fake::Current().libraryLoads) {
    EXPECT_EQ(load.flags, row.loadFlags) << load.file;
    // rfind at position 0 tests for a prefix; ASSERT stops the test before substr is applied to a
    // path outside the folder.
    ASSERT_EQ(load.file.rfind(folder, 0), 0U) << load.file;
    loaded.insert(load.file.substr(folder.size()));
  }
  // The libraries reported planted against setup programs like this one,
  // and those a themed box brings in.
  for (const char* name : {"uxtheme.dll", "dwmapi.dll", "cryptbase.dll", "version.dll",
                           "userenv.dll", "ntmarta.dll", "msimg32.dll", "ole32.dll"}) {
    EXPECT_EQ(loaded.count(name), 1U) << name << " was not preloaded";
  }
  EXPECT_EQ(EntryCalls, 1);
}

// Where SetDefaultDllDirectories exists but fails, preloads still use
// LOAD_LIBRARY_SEARCH_SYSTEM32; where it is absent they fall back to
// LOAD_WITH_ALTERED_SEARCH_PATH.
const FallbackCase FallbackCases[] = {
    {"WindowsWithoutTheLoaderUpdate", {"SetDefaultDllDirectories"}, false, true,
     LOAD_WITH_ALTERED_SEARCH_PATH},
    {"OldestWindowsLacksBothCalls", {"SetDefaultDllDirectories", "SetDllDirectoryA"}, false, false,
     LOAD_WITH_ALTERED_SEARCH_PATH},
    {"RestrictionRefused", {}, true, true, LOAD_LIBRARY_SEARCH_SYSTEM32},
};

INSTANTIATE_TEST_SUITE_P(Cases, StartupFallback, testing::ValuesIn(FallbackCases), CaseName());

// Without a system folder to name, nothing is loaded by a path that might
// resolve elsewhere; the run still goes on.
TEST_F(Startup, LoadsNothingWithoutAUsableSystemFolder) {
  // An empty folder and one of 303 characters; the size streamed into each message tells the two
  // apart.
  for (const std::string& folder : {std::string(), "C:\\" + std::string(300, 'w')}) {
    SetUp();
    fake::Current().missingCalls = {"SetDefaultDllDirectories"};
    fake::Current().systemFolder = folder;
    EXPECT_EQ(RunStartup(RecordingEntry), EntryStatus) << folder.size();
    EXPECT_TRUE(fake::Current().libraryLoads.empty()) << folder.size();
  }
}

// By its full path, never by a name that some folder's copy could answer;
// its dependencies from the system folder, by the flags the system knows.
TEST_F(Startup, LoadSystemLibraryNeverSearchesOtherFolders) {
  // Four calls but three recorded loads: the third is attempted and fails, and with the system
  // folder cleared no load is attempted at all.
  EXPECT_NE(LoadSystemLibrary("shell32.dll"), nullptr);
  fake::Current().missingCalls = {"SetDefaultDllDirectories"};
  EXPECT_NE(LoadSystemLibrary("shell32.dll"), nullptr);
  fake::Current().unloadableLibraries = {"shell32.dll"};
  EXPECT_EQ(LoadSystemLibrary("shell32.dll"), nullptr);
  fake::Current().systemFolder.clear();
  EXPECT_EQ(LoadSystemLibrary("shell32.dll"), nullptr);

  const auto& loads = fake::Current().libraryLoads;
  ASSERT_EQ(loads.size(), 3U);
  EXPECT_EQ(loads[0].file, "C:\\Windows\\system32\\shell32.dll");
  EXPECT_EQ(loads[0].flags, LOAD_LIBRARY_SEARCH_SYSTEM32);
  EXPECT_EQ(loads[1].file, "C:\\Windows\\system32\\shell32.dll");
  EXPECT_EQ(loads[1].flags, LOAD_WITH_ALTERED_SEARCH_PATH);
}

TEST_F(Startup, EntryIsNotCalledWhenNoArgumentVectorCanBeBuilt) {
  struct Failure {
    const char* name;
    void (*arrange)();
  };
  // The first line is about twice the 32,767 characters a command line can hold; the second leaves
  // the heap no bytes to give.
  const Failure failures[] = {
      {"command line longer than the system makes",
       [] { fake::Current().commandLine = "setup.exe " + std::string(2 * 32767, 'a'); }},
      {"no memory for the vector", [] { fake::Current().heapLimitBytes = 0; }},
  };
  for (const Failure& failure : failures) {
    SetUp();
    failure.arrange();
    EXPECT_EQ(RunStartup(RecordingEntry), StartupFailureStatus) << failure.name;
    EXPECT_EQ(EntryCalls, 0) << failure.name;
    // Index 2 is just after GetModuleHandleA and GetProcAddress: the search is restricted before
    // the failure, as in a successful run.
    EXPECT_EQ(fake::FirstCall("SetDefaultDllDirectories"), 2) << failure.name;
    EXPECT_EQ(fake::Current().liveAllocations, 0) << failure.name;
  }
}

}  // namespace
