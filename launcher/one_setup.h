// One setup at a time in a user's session. A disc's AutoPlay start and a
// double-click on the same setup.exe would otherwise run two installers side
// by side, fighting over the same files.
#pragma once

#include "platform/windows_api.h"

// In the session's namespace, named for the product and this version.
constexpr WCHAR SetupMutexName[] = WIDE_TEXT("Local\\Talvorth Sorvel 3.0.0.5 Setup");

// The claim on this session's setup, held from before the version gate to
// the end of the run; the mutex is not inheritable, so the installer never
// holds it and a launcher started after this one has ended runs normally.
class SetupSessionClaim {
 public:
  SetupSessionClaim();
  ~SetupSessionClaim();
  SetupSessionClaim(const SetupSessionClaim&) = delete;
  SetupSessionClaim& operator=(const SetupSessionClaim&) = delete;
  SetupSessionClaim(SetupSessionClaim&&) = delete;
  SetupSessionClaim& operator=(SetupSessionClaim&&) = delete;

  // Another launcher holds the claim. False also when the mutex could not be
  // made at all: the run then goes on as it would without one.
  [[nodiscard]] bool AnotherSetupRuns() const { return anotherRuns_; }

 private:
  HANDLE mutex_ = nullptr;
  bool anotherRuns_ = false;
};

// Brings the installer's window to the front, restored if minimized, when
// one is shown; for a second launcher, whose user wants to see the setup.
void BringSetupWindowForward();
