#include "launcher/one_setup.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "launcher/watch/installer_watch.h"
#include "launcher/setup_launcher.h"
#include "launcher/version_gate.h"
#include "tests/fake/fake_windows.h"
#include "tests/unit/case_name.h"

namespace {

class OneSetupAtATime : public testing::Test {
 protected:
  void SetUp() override {
    fake::Reset();
    SetupWindowFound = false;
    fake::Current().files.insert("D:\\English\\setup.exe");
    fake::Current().windows = {fake::TitledWindow(SetupWindowTitle, 1000, 4000)};
    fake::Current().installerRunsForMs = 4000;
    // A newer version: a run that got past the claim would ask.
    fake::SetStringValue(ProductKeyPath, VersionValueName, "4.0.0.0");
  }

  static int Run() { return RunSetupLauncher(); }
};

// The claim comes first, before the registry and so before any question,
// under the product's and version's name in the session's namespace, and is
// let go at the end.
TEST_F(OneSetupAtATime, TheFirstLauncherClaimsTheSessionBeforeTheGate) {
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(fake::Current().mutexNames, std::vector<std::string>{"Local\\Talvorth Sorvel 3.0.0.5 Setup"});
  EXPECT_LT(fake::FirstCall("CreateMutexW"), fake::FirstCall("RegOpenKeyExA"));
  EXPECT_EQ(fake::Current().messageBoxes.size(), 1U);
  EXPECT_EQ(fake::Current().started.size(), 1U);
  EXPECT_TRUE(fake::Current().openHandles.empty());
}

// A mutex that can't be made at all keeps nobody from installing.
TEST_F(OneSetupAtATime, WithoutAMutexTheRunGoesOn) {
  fake::Current().mutexFails = true;
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(fake::Current().started.size(), 1U);
}

struct SecondCase {
  const char* name;
  bool accessDenied;
  bool windowShown;
  bool visible;
  bool minimized;
  std::vector<int> showCommands;
  bool broughtForward;
};

void PrintTo(const SecondCase& row, std::ostream* out) { *out << row.name; }

class SecondLauncher : public OneSetupAtATime, public testing::WithParamInterface<SecondCase> {};

// A second launcher asks nothing, reads nothing, starts nothing; it shows
// the running setup's window if there is one to show, and ends at once with
// "installation already in progress", which deployment tools retry later.
TEST_P(SecondLauncher, StartsNothingAndEndsWithAlreadyRunning) {
  const SecondCase& row = GetParam();
  fake::Current().mutexHeldElsewhere = !row.accessDenied;
  fake::Current().mutexAccessDenied = row.accessDenied;
  fake::Current().windows.clear();
  if (row.windowShown) {
    fake::Window window = fake::TitledWindow(SetupWindowTitle, 0, fake::Never);
    window.visible = row.visible;
    window.minimized = row.minimized;
    fake::Current().windows = {window};
  }
  EXPECT_EQ(Run(), static_cast<int>(ERROR_INSTALL_ALREADY_RUNNING));
  EXPECT_EQ(fake::CallCount("RegOpenKeyExA"), 0);
  EXPECT_TRUE(fake::Current().messageBoxes.empty());
  EXPECT_TRUE(fake::Current().started.empty());
  EXPECT_TRUE(fake::Current().sleeps.empty());
  EXPECT_EQ(fake::Current().showCommands, row.showCommands);
  EXPECT_EQ(fake::Current().foregroundWindows,
            row.broughtForward ? std::vector<HWND>{fake::WindowAt(0)} : std::vector<HWND>{});
  EXPECT_TRUE(fake::Current().openHandles.empty());
}

const SecondCase SecondCases[] = {
    {"WindowIsBroughtForward", false, true, true, false, {}, true},
    {"MinimizedWindowIsRestoredFirst", false, true, true, true, {SW_RESTORE}, true},
    {"HiddenWindowIsLeftAlone", false, true, false, false, {}, false},
    {"NoWindowYet", false, false, false, false, {}, false},
    // An elevated launcher's mutex refuses one that runs as the user: it
    // exists all the same.
    {"RefusedAccessMeansTaken", true, true, true, false, {}, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, SecondLauncher, testing::ValuesIn(SecondCases), CaseName());

}  // namespace
