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
  fake::Current().windows = {fake::TitledWindow(SetupWindowTitle, 1000, 4000)};

  EXPECT_EQ(Run(), LauncherExitStatus);
  ASSERT_EQ(fake::Current().started.size(), 1U);
  EXPECT_EQ(fake::Current().started[0].commandLine, "D:\\Japanese\\setup.exe");
  EXPECT_EQ(fake::Current().clockMs, 4000);
  EXPECT_TRUE(fake::Current().openHandles.empty());
}

// With nothing started there is nothing to wait for: the launcher ends at
// once instead of watching for a window that cannot come, says why in one
// box, and ends with the system's error code, so that a script sees it too.
// A declined elevation prompt was the user's own answer: no box.
TEST_F(SetupLauncherRun, AFailedStartIsToldAndEndsWithTheSystemsError) {
  struct NotStarted {
    const char* name;
    bool fileExists;
    DWORD createProcessError;
    DWORD shellStartError;
    bool boxShown;
  };
  const NotStarted rows[] = {
      {"no installer", false, 0, 0, true},
      {"start failed", true, ERROR_BAD_EXE_FORMAT, 0, true},
      {"elevation prompt declined", true, ERROR_ELEVATION_REQUIRED, ERROR_CANCELLED, false},
      {"elevated start failed", true, ERROR_ELEVATION_REQUIRED, ERROR_ACCESS_DENIED, true},
  };
  for (const NotStarted& row : rows) {
    SetUp();
    DWORD expected = ERROR_FILE_NOT_FOUND;
    if (row.fileExists) {
      fake::Current().files.insert("D:\\English\\setup.exe");
      fake::Current().createProcessFails = true;
      fake::Current().createProcessError = row.createProcessError;
      fake::Current().shellStartError = row.shellStartError;
      expected = row.shellStartError != 0 ? row.shellStartError : row.createProcessError;
    }
    EXPECT_EQ(Run(), static_cast<int>(expected)) << row.name;
    EXPECT_TRUE(fake::Current().started.empty()) << row.name;
    EXPECT_EQ(fake::CallCount("EnumWindows"), 0) << row.name;
    EXPECT_TRUE(fake::Current().sleeps.empty()) << row.name;
    const auto& boxes = fake::Current().messageBoxes;
    ASSERT_EQ(boxes.size(), row.boxShown ? 1U : 0U) << row.name;
    if (row.boxShown) {
      EXPECT_EQ(boxes[0].caption, "Sorvel") << row.name;
      EXPECT_EQ(boxes[0].type, MB_OK | MB_ICONERROR) << row.name;
      EXPECT_NE(boxes[0].text.find("D:\\English\\setup.exe"), std::string::npos) << row.name;
    }
  }
}

// An installer that needs administrator rights is started through the
// shell's prompt and then watched exactly as one started directly.
TEST_F(SetupLauncherRun, InstallerNeedingElevationIsStartedThroughTheShellAndWatched) {
  fake::Current().files.insert("D:\\English\\setup.exe");
  fake::Current().createProcessFails = true;
  fake::Current().createProcessError = ERROR_ELEVATION_REQUIRED;
  fake::Current().windows = {fake::TitledWindow(SetupWindowTitle, 1000, 4000)};

  EXPECT_EQ(Run(), LauncherExitStatus);
  ASSERT_EQ(fake::Current().shellStarts.size(), 1U);
  EXPECT_EQ(fake::Current().shellStarts[0].file, "D:\\English\\setup.exe");
  EXPECT_EQ(fake::Current().clockMs, 4000);
  EXPECT_TRUE(fake::Current().openHandles.empty());
}

TEST_F(SetupLauncherRun, EndsAtOnceWhenNoPathCouldBeComposed) {
  fake::Current().modulePath = "setup.exe";
  fake::Current().files.insert("English\\setup.exe");
  EXPECT_EQ(Run(), static_cast<int>(ERROR_BAD_PATHNAME));
  EXPECT_EQ(fake::CallCount("GetFileAttributesW"), 0);
  EXPECT_EQ(fake::CallCount("CreateProcessW"), 0);
  EXPECT_EQ(fake::CallCount("EnumWindows"), 0);
  EXPECT_EQ(fake::Current().messageBoxes.size(), 1U);
}

}  // namespace
