#include "launcher/setup_launcher.h"

#include <gtest/gtest.h>

#include "launcher/installer_watch.h"
#include "tests/fake/fake_windows.h"

namespace {

class SetupLauncherRun : public testing::Test {
 protected:
  void SetUp() override {
    fake::Reset();
    SetupWindowFound = false;
    fake::Current().modulePath = "D:\\setup.exe";
  }

  static int Run() {
    char program[] = "D:\\setup.exe";
    char* argv[] = {program, nullptr};
    return RunSetupLauncher(1, argv);
  }
};

TEST_F(SetupLauncherRun, StartsTheChosenInstallerAndWaitsForItsWindow) {
  fake::Current().threadLocale = 0x0411;
  fake::Current().files.insert("D:\\Japanese\\setup.exe");
  fake::Window window;
  window.title = SetupWindowTitle;
  window.shownAtMs = 1000;
  window.goneAtMs = 4000;
  fake::Current().windows = {window};

  EXPECT_EQ(Run(), LauncherExitStatus);
  ASSERT_EQ(fake::Current().started.size(), 1U);
  EXPECT_EQ(fake::Current().started[0].commandLine, "D:\\Japanese\\setup.exe");
  EXPECT_EQ(fake::Current().clockMs, 4000);
  EXPECT_TRUE(fake::Current().openHandles.empty());
}

// With nothing started there is nothing to wait for: the launcher ends at
// once instead of watching for a window that cannot come.
TEST_F(SetupLauncherRun, EndsAtOnceWhenNothingWasStarted) {
  for (const bool fileExists : {false, true}) {
    fake::Reset();
    fake::Current().createProcessFails = fileExists;
    if (fileExists) {
      fake::Current().files.insert("D:\\English\\setup.exe");
    }
    EXPECT_EQ(Run(), LauncherExitStatus);
    EXPECT_EQ(fake::CallCount("EnumWindows"), 0);
    EXPECT_TRUE(fake::Current().sleeps.empty());
  }
}

TEST_F(SetupLauncherRun, EndsAtOnceWhenNoPathCouldBeComposed) {
  fake::Current().modulePath = "setup.exe";
  fake::Current().files.insert("English\\setup.exe");
  EXPECT_EQ(Run(), LauncherExitStatus);
  EXPECT_EQ(fake::CallCount("CreateProcessA"), 0);
  EXPECT_EQ(fake::CallCount("EnumWindows"), 0);
}

}  // namespace
