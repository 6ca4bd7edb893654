// Whether to go on at all: the product version this user already has,
// judged against the one this setup carries, and the rules for an automatic
// start and for overwriting a newer version.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/registry.h"
#include "platform/windows_api.h"

constexpr char ProductKeyPath[] = R"(Software\Talvorth\Sorvel\3.0)";
constexpr char VersionValueName[] = "Version";
constexpr char AutorunSwitch[] = "-autorun";
constexpr char OverwriteQuestionText[] =
    "There is a newer version of Sorvel already installed on your machine.\n"
    "  Do you want to overwrite it?";
constexpr char OverwriteQuestionCaption[] = "Sorvel";
constexpr UINT OverwriteQuestionStyle = MB_YESNO | MB_ICONQUESTION;

// The launcher only reads the key. Asking for more would turn a user who may
// read but not write it into one with no installed version at all, and a
// newer version would be overwritten without a question.
constexpr REGSAM ProductKeyAccess = KEY_QUERY_VALUE;

struct VersionQuad {
  std::int32_t fields[4];
};

constexpr VersionQuad ShippedVersion = {{3, 0, 0, 5}};

enum class InstalledVersionState { Newer, Same, OlderOrNone };

// Judges a version value's bytes as fetched: text of four signed decimal
// fields separated by dots, ending at the first NUL within `size` bytes.
// Bytes without a NUL, or not of that form, give OlderOrNone.
InstalledVersionState JudgeVersionText(const BYTE* bytes, std::size_t size);

// Reads and judges the installed version from the product key, which the
// caller opened and keeps open for the rest of the run.
InstalledVersionState ProbeInstalledVersion(TRegValue& version);

// What the gate decided: go on to start the installer, or end the run with
// `status`.
struct GateVerdict {
  bool proceeds;
  int status;
};

// Applies the automatic-start rule (`automaticStart`: the first argument was
// the switch) and, for a newer installed version, asks the overwrite
// question; a run that nobody can answer (`unattended`) asks nothing and
// ends with ERROR_PRODUCT_VERSION instead, so that the tool that deployed it
// learns why nothing was installed.
GateVerdict JudgeInstall(bool automaticStart, InstalledVersionState state, bool unattended);
