// Telling the user that the installer could not be started. A start that
// fails silently looks to someone who double-clicked like nothing happened,
// and to a deployment tool like success.
#pragma once

#include <cstddef>

#include "platform/windows_api.h"

constexpr WCHAR StartFailureCaption[] = WIDE_TEXT("Sorvel");
// MB_OK is 0; it stays named so the box's buttons are said, not implied.
// cppcheck-suppress badBitmaskCheck
constexpr UINT StartFailureBoxType = MB_OK | MB_ICONERROR;

constexpr WCHAR EnglishStartFailureText[] =
    WIDE_TEXT("The Sorvel 3.0 installer could not be started.");
constexpr WCHAR JapaneseStartFailureText[] =
    WIDE_TEXT("Sorvel 3.0 のインストーラーを起動できませんでした。");

// Where the installer is missing beside a launcher in the user's temporary
// folder: File Explorer runs a setup.exe inside a ZIP file from there, having
// unpacked that one file alone.
constexpr WCHAR EnglishExtractFirstText[] =
    WIDE_TEXT("Extract all files of the archive first, then run setup.exe from the extracted folder.");
constexpr WCHAR JapaneseExtractFirstText[] =
    WIDE_TEXT("アーカイブのすべてのファイルを先に展開してから、展開したフォルダーの setup.exe を実行してください。");

// Room for the longest installer path, the system's reason and our words.
constexpr std::size_t StartFailureTextUnits = 2048;
constexpr std::size_t SystemReasonUnits = 512;

// Shows one box, no owner, that names the installer's `path` (UTF-16; left
// out when empty) and the system's reason for `error`, in Japanese where the
// thread speaks it and in English otherwise, and returns the exit status:
// `error` itself. A missing installer beside a launcher in the user's
// temporary folder adds the advice to extract the archive first. Shows
// nothing where nobody can answer (`unattended`), nor for a declined
// elevation prompt (ERROR_CANCELLED), the user's own choice.
int TellFailedStart(const WCHAR* path, DWORD error, bool unattended);

struct StartFailureText {
  // UTF-16, NUL-terminated; cut, never overrun, when the parts don't fit.
  WCHAR text[StartFailureTextUnits];
};

// The text of that box; `fromArchive` adds the advice to extract first.
StartFailureText ComposeStartFailureText(const WCHAR* path, DWORD error, bool fromArchive);

// Whether `path` (UTF-16) lies in the user's temporary folder, in any case
// and whether either names it in its long or its short (8.3) form.
bool LiesInTemporaryFolder(const WCHAR* path);
