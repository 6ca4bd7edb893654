#include "tests/fuzz/watch_scenario.h"

#include <algorithm>
#include <map>
#include <sstream>
#include <stdexcept>
#include <tuple>
#include <utility>

#include "launcher/setup_launcher.h"
#include "launcher/watch/watch_wakes.h"
#include "tests/fake/fake_windows.h"

namespace watch {
namespace {

// --- The promises' figures, as docs/launcher.md gives them ---------------
// Windows are looked at and processes checked every 200 ms; the launcher
// looks a second more for a hand-over while others of the tree run, and
// 45 s more for a window where one was out of sight or nothing can be
// followed; once a window has gone, its owner gets 10 s to end. Snapshots
// come once a second unless more often is called for. The installer's
// path may be at most 259 units long. A program's name is read into 1,024
// units (the figure the places are brought to their long form within).
constexpr std::int64_t PollMs = 200;
constexpr int SettlePolls = 1000 / PollMs;
constexpr int GracePolls = 45000 / PollMs;
constexpr int SnapshotPolls = 1000 / PollMs;
constexpr std::int64_t OwnerWaitMs = 10000;
constexpr std::size_t LongestInstallerPath = 259;
constexpr std::size_t NameBufferUnits = 1024;
constexpr int StatusPathTooLong = 206;
constexpr int Started = StartedInstaller;

constexpr std::int64_t TicksPerMs = 10000;
constexpr DWORD FirstProcessId = 5000;
constexpr DWORD FirstIdWhileHeld = 9000;
constexpr DWORD FirstStrangerIdWhileHeld = 9500;
// The id the fake gives the process the launcher starts.
constexpr DWORD InstallersId = 4000;

// --- The world a scenario runs in: its folders and how they are named ----

struct TemporaryFolderEntry {
  const char* name;
  // What GetTempPathW gives, and the same folder named otherwise.
  const char* given;
  const char* otherForm;
  // A program installed where it would take it in (or, for one that
  // counts, where an installed program lies beside it).
  const char* installed;
  // Whether the promises count it as one of the installer's places: not
  // at a root, and neither is nor holds the profile, its application
  // data, the program files, the machine's application data or a Windows
  // folder.
  bool counts;
  bool accentedProfile;
  bool usersWindowsFolder;
};

constexpr TemporaryFolderEntry TemporaryFolders[TemporaryFolderKinds] = {
    {"temp ordinary", R"(C:\Users\user\AppData\Local\Temp\)", R"(c:\users\USER\appdata\local\TEMP\)",
     R"(C:\Program Files\Sorvel\sorvel.exe)", true, false, false},
    {"temp at a drive root", R"(C:\)", R"(\\?\C:\)", R"(C:\Program Files\Sorvel\sorvel.exe)", false, false,
     false},
    {"temp at the profile", R"(C:\Users\user\)", R"(C:\USERS\User\)",
     R"(C:\Users\user\AppData\Local\Programs\Sorvel\sorvel.exe)", false, false, false},
    {"temp at the local app data", R"(C:\Users\user\AppData\Local\)", R"(C:\Users\user\APPDAT~1\Local\)",
     R"(C:\Users\user\AppData\Local\Sorvel\sorvel.exe)", false, false, false},
    {"temp at the roaming app data", R"(C:\Users\user\AppData\Roaming\)",
     R"(C:\Users\user\APPDAT~1\Roaming\)", R"(C:\Users\user\AppData\Roaming\Sorvel\sorvel.exe)", false, false,
     false},
    {"temp at AppData", R"(C:\Users\user\AppData\)", R"(C:\Users\user\APPDAT~1\)",
     R"(C:\Users\user\AppData\Local\Programs\Sorvel\sorvel.exe)", false, false, false},
    {"temp at ProgramData", R"(C:\ProgramData\)", R"(c:\programdata\)", R"(C:\ProgramData\Sorvel\agent.exe)",
     false, false, false},
    {"temp in ProgramData", R"(C:\ProgramData\Temp\)", R"(C:\PROGRAMDATA\TEMP\)",
     R"(C:\ProgramData\Sorvel\agent.exe)", true, false, false},
    {"temp at the user's Windows folder", R"(C:\Users\user\WINDOWS\)", R"(C:\Users\user\windows\)",
     R"(C:\Users\user\WINDOWS\Sorvel\agent.exe)", false, false, true},
    {"temp in the user's Windows folder", R"(C:\Users\user\WINDOWS\Temp\)", R"(C:\Users\user\windows\temp\)",
     R"(C:\Program Files\Sorvel\sorvel.exe)", true, false, true},
    {"temp at the Windows folder", R"(C:\Windows\)", R"(C:\WINDOWS\)", R"(C:\Windows\Sorvel\agent.exe)",
     false, false, false},
    {"temp at the system's temp", R"(C:\Windows\Temp\)", R"(C:\WINDOWS\TEMP\)",
     R"(C:\Program Files\Sorvel\sorvel.exe)", true, false, false},
    {"temp at Program Files", R"(C:\Program Files\)", R"(C:\PROGRA~1\)",
     R"(C:\Program Files\Sorvel\sorvel.exe)", false, false, false},
    {"temp at Program Files (x86)", R"(C:\Program Files (x86)\)", R"(C:\program files (x86)\)",
     R"(C:\Program Files (x86)\Sorvel\sorvel.exe)", false, false, false},
    {"temp in Program Files", R"(C:\Program Files\Temp\)", R"(C:\PROGRA~1\Temp\)",
     R"(C:\Program Files\Sorvel\sorvel.exe)", true, false, false},
    {"temp at C:\\Users", R"(C:\Users\)", R"(C:\USERS\)",
     R"(C:\Users\user\AppData\Local\Programs\Sorvel\sorvel.exe)", false, false, false},
    {"temp ordinary in 8.3", R"(C:\Users\user\APPDAT~1\Local\Temp\)", R"(C:\Users\user\AppData\Local\Temp\)",
     R"(C:\Program Files\Sorvel\sorvel.exe)", true, false, false},
    {"temp at Program Files in 8.3", R"(C:\PROGRA~1\)", R"(C:\Program Files\)",
     R"(C:\Program Files\Sorvel\sorvel.exe)", false, false, false},
    {"temp in a long-named folder in 8.3", R"(C:\Users\user\AppData\Local\Temp\SORVEL~1\)",
     R"(C:\Users\user\AppData\Local\Temp\Sorvel setup temporary files\)",
     R"(C:\Program Files\Sorvel\sorvel.exe)", true, false, false},
    {"temp verbatim", R"(\\?\C:\Users\user\AppData\Local\Temp\)", R"(C:\Users\user\AppData\Local\Temp\)",
     R"(C:\Program Files\Sorvel\sorvel.exe)", true, false, false},
    {"temp at a mapped folder's root", R"(Y:\)", R"(\\fs1\users\user\)", R"(Y:\Apps\Sorvel\sorvel.exe)",
     false, false, false},
    {"temp on a mapped drive", R"(Y:\Temp\)", R"(\\fs1\users\user\Temp\)", R"(Y:\Apps\Sorvel\sorvel.exe)",
     true, false, false},
    {"temp at a share's root", R"(\\fs1\users\)", R"(\\FS1\USERS\)", R"(\\fs1\users\Apps\sorvel.exe)", false,
     false, false},
    {"temp at C:\\Temp", R"(C:\Temp\)", R"(c:\TEMP\)", R"(C:\Program Files\Sorvel\sorvel.exe)", true, false,
     false},
    {"temp in the profile", R"(C:\Users\user\Temp\)", R"(C:\Users\USER\TEMP\)",
     R"(C:\Users\user\AppData\Local\Programs\Sorvel\sorvel.exe)", true, false, false},
    {"temp of an accented profile", "C:\\Users\\micha\xc5\x82\\AppData\\Local\\Temp\\",
     "C:\\USERS\\MICHA\xc5\x81\\APPDATA\\LOCAL\\TEMP\\", R"(C:\Program Files\Sorvel\sorvel.exe)", true, true,
     false},
    {"temp at an accented profile", "C:\\Users\\micha\xc5\x82\\", "C:\\Users\\MICHA\xc5\x81\\",
     "C:\\Users\\micha\xc5\x82\\AppData\\Local\\Programs\\Sorvel\\sorvel.exe", false, true, false},
    {"temp at an accented profile in 8.3", R"(C:\Users\MICHA~1\)", "C:\\Users\\micha\xc5\x82\\",
     "C:\\Users\\micha\xc5\x82\\AppData\\Local\\Programs\\Sorvel\\sorvel.exe", false, true, false},
    {"temp on a share, verbatim", R"(\\?\UNC\fs1\users\user\Temp\)", R"(Y:\Temp\)",
     R"(Y:\Apps\Sorvel\sorvel.exe)", true, false, false},
};

const TemporaryFolderEntry& TemporaryFolderOf(const Scenario& scenario) {
  return TemporaryFolders[static_cast<std::size_t>(scenario.temporaryFolder)];
}

// The file system's 8.3 names, and the mapped drives' shares.
const std::map<std::string, std::string>& LongNames() {
  static const std::map<std::string, std::string> names = {
      {R"(C:\Users\user\APPDAT~1)", R"(C:\Users\user\AppData)"},
      {R"(C:\PROGRA~1)", R"(C:\Program Files)"},
      {R"(C:\Users\user\AppData\Local\Temp\SORVEL~1)",
       R"(C:\Users\user\AppData\Local\Temp\Sorvel setup temporary files)"},
      {R"(C:\Users\MICHA~1)", "C:\\Users\\micha\xc5\x82"},
      {R"(D:\SORVEL~1)", R"(D:\Sorvel Setup Disc)"},
  };
  return names;
}

const std::map<char, std::string>& DriveShares() {
  static const std::map<char, std::string> shares = {{'Z', R"(\\fs1\media)"}, {'Y', R"(\\fs1\users\user)"}};
  return shares;
}

std::size_t Units(const std::string& path) { return fake::Utf16(path).size(); }

// The launcher's folder in each form, as its own path names it and as the
// form's other name does; a run of filler grows the installer's path.
std::string LauncherFolderOf(const Scenario& scenario, bool otherName) {
  constexpr const char* Names[PathForms][2] = {
      {R"(D:\)", R"(\\?\D:\)"},
      {R"(\\?\D:\)", R"(D:\)"},
      {R"(Z:\Sorvel\)", R"(\\fs1\media\Sorvel\)"},
      {R"(D:\SORVEL~1\)", R"(D:\Sorvel Setup Disc\)"},
      {R"(\\?\Z:\Sorvel\)", R"(\\?\UNC\fs1\media\Sorvel\)"},
  };
  constexpr std::size_t InstallerName = sizeof R"(English\setup.exe)" - 1;
  const auto form = static_cast<std::size_t>(scenario.pathForm);
  const std::string given = Names[form][0];
  std::string filler;
  const std::size_t natural = Units(given) + InstallerName;
  // A folder of filler and its backslash.
  if (scenario.installerPathUnits > natural + 1) {
    filler = std::string(scenario.installerPathUnits - natural - 1, 'x') + "\\";
  }
  return Names[form][otherName ? 1 : 0] + filler;
}

std::string InstallerPathOf(const Scenario& scenario) {
  return LauncherFolderOf(scenario, false) + R"(English\setup.exe)";
}

// Upper case, as far as the fake's CharUpperBuffW knows it (ASCII, and
// Polish l with stroke).
std::string UpperCase(std::string text) {
  std::string out;
  for (std::size_t index = 0; index < text.size(); ++index) {
    const char unit = text[index];
    if (unit >= 'a' && unit <= 'z') {
      out += static_cast<char>(unit - 'a' + 'A');
    } else if (unit == '\xc5' && index + 1 < text.size() && text[index + 1] == '\x82') {
      out += "\xc5\x81";
      ++index;
    } else {
      out += unit;
    }
  }
  return out;
}

// Grows `folder` + `name` to `units` (0: leaves it): folders of filler,
// then the name's stem.
std::string Grown(const std::string& folder, const std::string& name, std::size_t units) {
  constexpr std::size_t FillerFolder = 200;
  std::string path = folder;
  std::size_t need = units > Units(folder + name) ? units - Units(folder + name) : 0;
  while (need > FillerFolder + 1) {
    path += std::string(FillerFolder, 'd') + "\\";
    need -= FillerFolder + 1;
  }
  return path + name.substr(0, name.find('.')) + std::string(need, 'n') + name.substr(name.find('.'));
}

// The path of a process's program, as the system names it.
std::string ProgramOf(const Scenario& scenario, const ProcessPlan& plan, std::size_t index) {
  const TemporaryFolderEntry& temporary = TemporaryFolderOf(scenario);
  std::string folder;
  std::string name;
  switch (plan.place) {
    case Place::InstallerFolder:
      folder = LauncherFolderOf(scenario, plan.otherForm) +
               (plan.variant % 2 == 0 ? R"(English\)" : R"(English\bin\)");
      name = "engine.exe";
      break;
    case Place::TemporaryFolder:
    case Place::Unreadable:
      folder = std::string(plan.otherForm ? temporary.otherForm : temporary.given) + "is-" +
               std::to_string(index) + ".tmp\\";
      name = "setup.tmp";
      break;
    case Place::SystemTemporaryFolder:
      folder = std::string(plan.otherForm ? R"(\\?\)" : "") +
               (plan.variant % 2 == 0 ? R"(C:\Windows\Temp\)" : R"(C:\Windows\SystemTemp\)") + "is-" +
               std::to_string(index) + ".tmp\\";
      name = "setup.tmp";
      break;
    case Place::WindowsInstaller:
      folder = std::string(plan.otherForm ? R"(\\?\)" : "") +
               (plan.variant % 2 == 0 ? R"(C:\Windows\System32\)" : R"(C:\Windows\SysWOW64\)");
      name = "msiexec.exe";
      break;
    case Place::Elsewhere: {
      const std::string given = temporary.given;
      const bool hasSibling = given.size() > 4 && given[given.size() - 2] != ':' && given.back() == '\\';
      switch (plan.variant % 4) {
        case 1:
          folder = R"(C:\Windows\System32\)";
          name = "cmd.exe";
          break;
        case 2:
          // A folder beside the installer's, one letter longer.
          folder = LauncherFolderOf(scenario, plan.otherForm) + R"(English2\)";
          name = "engine.exe";
          break;
        case 3:
          if (hasSibling) {
            folder = given.substr(0, given.size() - 1) + "2\\";
            name = "setup.exe";
            break;
          }
          [[fallthrough]];
        default: {
          const std::string installed = temporary.installed;
          folder = installed.substr(0, installed.rfind('\\') + 1);
          name = installed.substr(installed.rfind('\\') + 1);
        }
      }
      break;
    }
  }
  // The fake brings 8.3 names to their long form in the case it knows them.
  if (plan.otherCase && folder.find('~') == std::string::npos) {
    folder = UpperCase(folder);
  }
  return Grown(folder, name, plan.programUnits);
}

// What a stranger that takes a listed id runs: what looks like a copy of
// an installer in the temporary folder, which would hold the launcher if
// it were taken for the installer's.
std::string StrangersProgram(const Scenario& scenario) {
  return std::string(TemporaryFolderOf(scenario).given) + R"(other\setup.exe)";
}

// --- Names in one form, as "Folders compare" in docs/launcher.md tells ---
// Without a verbatim prefix, in their long form (a long form that would not
// fit the name's buffer leaves the name as given), a mapped drive as its
// share, in any case.
std::string ComparableForm(std::string path) {
  if (path.compare(0, 8, R"(\\?\UNC\)") == 0) {
    path = R"(\\)" + path.substr(8);
  } else if (path.compare(0, 4, R"(\\?\)") == 0) {
    path = path.substr(4);
  }
  for (const auto& [shortName, longName] : LongNames()) {
    if (path == shortName || path.compare(0, shortName.size() + 1, shortName + "\\") == 0) {
      const std::string longForm = longName + path.substr(shortName.size());
      if (Units(longForm) < NameBufferUnits) {
        path = longForm;
      }
      break;
    }
  }
  const auto share = DriveShares().find(path.size() > 2 && path[1] == ':' ? path[0] : '\0');
  if (share != DriveShares().end()) {
    path = share->second + path.substr(2);
  }
  return UpperCase(path);
}

bool Holds(const std::string& folder, const std::string& path) {
  const std::string place = ComparableForm(folder);
  const std::string name = ComparableForm(path);
  return name.compare(0, place.size(), place) == 0;
}

// Whether a program lies in one of the installer's places: its own folder
// and below, the user's temporary folder where it counts, the system's,
// msiexec.
bool InInstallersPlaces(const Scenario& scenario, const std::string& program) {
  const TemporaryFolderEntry& temporary = TemporaryFolderOf(scenario);
  const std::string name = ComparableForm(program);
  return Holds(LauncherFolderOf(scenario, false) + R"(English\)", program) ||
         (temporary.counts && Holds(temporary.given, program)) || Holds(R"(C:\Windows\Temp\)", program) ||
         Holds(R"(C:\Windows\SystemTemp\)", program) ||
         name == ComparableForm(R"(C:\Windows\System32\msiexec.exe)") ||
         name == ComparableForm(R"(C:\Windows\SysWOW64\msiexec.exe)");
}

// --- The model -------------------------------------------------------------
// A poll every 200 ms. While no window has come the installer's tree is
// looked at, in a job (where every process of the job that runs is listed)
// as by snapshots: at the start, once a second, and at every poll once all
// that are waited for have ended or while a process that can't be opened
// stands. Which processes a look finds is
// told by lineage alone: in a job, every process of the job; by
// snapshots, a running process whose parent the launcher follows then (the
// installer and each process it holds, until the look after its end; a
// process that can't be opened while listed, and in the look that finds it
// ended unless its id is listed under another parent by then).
//
// Where the promises leave a corner to a clock, the generator keeps out of
// it: no process ends between a look and its second reading (no end falls
// in a poll's millisecond, and no call's event ends one), no more than 16
// older namesakes are listed (of all parents together: the launcher
// remembers 16), and the first snapshot always lists the installer. An id that passes to a process of
// another's whose parent has the same id as the former process's (left unguarded) is never generated, nor a
// process there is no room for that has children of its own. The order of ends seen at one poll does rest on
// dates a clock step or Wine's misdating may turn round: there the model accepts the code of each process
// either reading would make last.
class Model {
 public:
  Model(const Scenario& scenario, const Happened& happened)
      : scenario_(scenario),
        happened_(happened),
        count_(static_cast<int>(scenario.processes.size())),
        found_(scenario.processes.size(), false),
        foundAt_(scenario.processes.size(), Never),
        namedAt_(scenario.processes.size(), Never),
        waitedFor_(scenario.processes.size(), false),
        dropped_(scenario.processes.size(), false),
        inPlaces_(scenario.processes.size(), false) {
    for (int index = 0; index < count_; ++index) {
      inPlaces_[Slot(index)] = InInstallersPlaces(scenario, ProgramOf(scenario, Plan(index), Slot(index)));
      listOrder_.push_back(index);
    }
    // Listed in the order they were made.
    std::stable_sort(listOrder_.begin(), listOrder_.end(),
                     [this](int first, int second) { return StartOf(first) < StartOf(second); });
    for (std::size_t index = 0; index < scenario.windows.size(); ++index) {
      const WindowPlan& window = scenario.windows[index];
      if (window.title == Title::Exact && window.shownAtMs <= 0 && 0 < window.goneAtMs) {
        recorded_.push_back(index);
        recordedOwners_.push_back(window.owner);
      }
    }
  }

  Outcome Run() {
    if (Units(InstallerPathOf(scenario_)) > LongestInstallerPath) {
      return {false, 0, StatusPathTooLong, {}, 0};
    }
    // Looks that fail from the first follow nothing.
    const bool following = !scenario_.listsFail;
    if (following) {
      bool found = false;
      Look(0, &found);
    }
    int pollsSinceEnded = 0;
    int pollsSinceSnapshot = 0;
    int pollsSinceInstallerEnded = 0;
    for (std::int64_t now = 0;;) {
      const int window = CountingWindow(now);
      if (window >= 0) {
        return WindowCame(window, now);
      }
      now += PollMs;
      if (now > RunLimitMs) {
        return {true, now, 0, {}, 0};
      }
      if (following) {
        const bool ended = WaitedForEnded(now);
        bool found = false;
        if (ended || Following() || ++pollsSinceSnapshot >= SnapshotPolls) {
          pollsSinceSnapshot = 0;
          Look(now, &found);
        }
        if (!ended || found || Standing(now)) {
          pollsSinceEnded = 0;
          continue;
        }
        ++pollsSinceEnded;
        if ((OthersRun(now) && pollsSinceEnded <= SettlePolls) ||
            (outOfSight_ && pollsSinceEnded <= GracePolls)) {
          continue;
        }
        return LastEnded(now);
      }
      if (EndOf(Started) <= now && ++pollsSinceInstallerEnded > GracePolls) {
        return {false, now, static_cast<int>(ExitCode(Started)), {}, EndOf(Started)};
      }
    }
  }

 private:
  [[nodiscard]] bool Job() const { return scenario_.start == Start::InJob; }
  [[nodiscard]] static std::size_t Slot(int index) { return static_cast<std::size_t>(index); }
  [[nodiscard]] const ProcessPlan& Plan(int index) const { return scenario_.processes[Slot(index)]; }

  [[nodiscard]] std::int64_t StartOf(int index) const {
    return index == Started ? 0 : Plan(index).startsAtMs;
  }
  // As the run made it: a process whose id passed on when the launcher
  // opened it had ended then.
  [[nodiscard]] std::int64_t EndOf(int index) const {
    return index == Started ? scenario_.installerEndsAtMs : happened_.processEndsAtMs[Slot(index)];
  }
  [[nodiscard]] DWORD ExitCode(int index) const {
    return index == Started ? scenario_.installerExitCode : Plan(index).exitCode;
  }
  [[nodiscard]] bool Alive(int index, std::int64_t now) const {
    return StartOf(index) <= now && now < EndOf(index);
  }
  [[nodiscard]] bool Refuses(int index) const {
    return index != Started && (Plan(index).refusesToOpen || scenario_.start == Start::OtherAccount);
  }
  // Whether the system names its program at `now`.
  [[nodiscard]] bool Readable(int index, std::int64_t now) const {
    const ProcessPlan& plan = Plan(index);
    return plan.place != Place::Unreadable && now >= plan.startsAtMs + plan.programHiddenForMs;
  }
  // Of the tree by lineage: a child of the installer or of a process of the
  // tree, started while that one ran (one that started before the process
  // whose id it names had the id from an earlier holder).
  [[nodiscard]] bool OfTheTree(int index) const {
    while (index != Started) {
      const ProcessPlan& plan = Plan(index);
      if (plan.startsAtMs < StartOf(plan.parent)) {
        return false;
      }
      index = plan.parent;
    }
    return true;
  }
  [[nodiscard]] bool InTheJob(int index) const {
    if (!OfTheTree(index)) {
      return false;
    }
    for (; index != Started; index = Plan(index).parent) {
      if (Plan(index).leavesTheJob) {
        return false;
      }
    }
    return true;
  }
  // Held: found, could be opened, and its times read.
  [[nodiscard]] bool Held(int index) const {
    return found_[Slot(index)] && !Refuses(index) && !Plan(index).timesUnreadable;
  }

  // A process that can't be opened, followed since an earlier look and not
  // yet found ended.
  [[nodiscard]] bool Following() const {
    for (int index = 0; index < count_; ++index) {
      if (found_[Slot(index)] && Refuses(index) && !dropped_[Slot(index)]) {
        return true;
      }
    }
    return false;
  }
  [[nodiscard]] bool Standing(std::int64_t now) const {
    for (int index = 0; index < count_; ++index) {
      if (found_[Slot(index)] && Refuses(index) && !dropped_[Slot(index)] && Alive(index, now)) {
        return true;
      }
    }
    return false;
  }

  // The id of a process that can't be opened, listed at `now` under
  // another parent: a later process has it.
  [[nodiscard]] bool IdListedElsewhere(int index, std::int64_t now) const {
    const DWORD id = FirstProcessId + static_cast<DWORD>(index);
    for (std::size_t stranger = 0; stranger < scenario_.strangers.size(); ++stranger) {
      const StrangerPlan& plan = scenario_.strangers[stranger];
      if (happened_.strangerIds[stranger] == id && plan.startsAtMs <= now && now < plan.endsAtMs) {
        return true;
      }
    }
    for (int later = 0; later < count_; ++later) {
      if (Plan(later).takesIdOf != NoProcess && happened_.processIds[Slot(later)] == id &&
          Alive(later, now)) {
        return true;
      }
    }
    return false;
  }

  // Whether a snapshot at `now` lists a process naming `parent`'s id as the
  // tree's.
  [[nodiscard]] bool Follows(int parent, std::int64_t now) const {
    if (parent == Started) {
      return !installerLetGo_;
    }
    if (!found_[Slot(parent)] || dropped_[Slot(parent)]) {
      return false;
    }
    if (Refuses(parent)) {
      return Alive(parent, now) || !IdListedElsewhere(parent, now);
    }
    return Held(parent);
  }

  void Find(int index, std::int64_t now, bool* found) {
    found_[Slot(index)] = true;
    foundAt_[Slot(index)] = now;
    if (Refuses(index)) {
      *found = true;
      return;
    }
    if (Plan(index).timesUnreadable) {
      outOfSight_ = true;
      return;
    }
    if (Readable(index, now)) {
      namedAt_[Slot(index)] = now;
      waitedFor_[Slot(index)] = inPlaces_[Slot(index)];
      *found = *found || inPlaces_[Slot(index)];
    }
  }

  void Look(std::int64_t now, bool* found) {
    for (const int index : listOrder_) {
      if (found_[Slot(index)] || !Alive(index, now) || !OfTheTree(index)) {
        continue;
      }
      if (Job() ? InTheJob(index) : Follows(Plan(index).parent, now)) {
        Find(index, now, found);
      }
    }
    // Let go after this look: processes that can't be opened no longer
    // listed, and held ones that have ended, their children found.
    for (int index = 0; index < count_; ++index) {
      if (found_[Slot(index)] && !Alive(index, now) && (Refuses(index) || !Job())) {
        dropped_[Slot(index)] = true;
      }
    }
    installerLetGo_ = installerLetGo_ || EndOf(Started) <= now;
  }

  // Checks the held processes at a poll: a program named at last, and
  // whether all those waited for have ended.
  bool WaitedForEnded(std::int64_t now) {
    bool ended = EndOf(Started) <= now;
    for (int index = 0; index < count_; ++index) {
      if (!Held(index) || EndOf(index) <= now) {
        continue;
      }
      if (namedAt_[Slot(index)] == Never && Readable(index, now)) {
        namedAt_[Slot(index)] = now;
        waitedFor_[Slot(index)] = inPlaces_[Slot(index)];
      }
      ended = ended && !waitedFor_[Slot(index)];
    }
    return ended;
  }

  // Whether other processes of the tree the launcher holds still run, those
  // the poll's look found included.
  [[nodiscard]] bool OthersRun(std::int64_t now) const {
    for (int index = 0; index < count_; ++index) {
      if (Held(index) && EndOf(index) > now && !waitedFor_[Slot(index)]) {
        return true;
      }
    }
    return false;
  }

  // --- Which code: the waited-for process that ended last ----------------
  struct Reading {
    std::vector<std::int64_t> ends;
    std::vector<std::int64_t> starts;
    std::vector<std::int64_t> orders;
  };

  [[nodiscard]] std::int64_t WallTicks(std::int64_t ticks) const {
    return ticks >= happened_.clockStepAtTicks ? ticks - scenario_.clockStepByMs * TicksPerMs : ticks;
  }
  // A date the system gives a moment: both readings where the clock
  // stepped within its millisecond.
  [[nodiscard]] std::vector<std::int64_t> DatesOf(std::int64_t ms) const {
    const std::int64_t step = happened_.clockStepAtTicks;
    if (step != Never && step / TicksPerMs == ms) {
      return {ms * TicksPerMs, ms * TicksPerMs - scenario_.clockStepByMs * TicksPerMs};
    }
    return {WallTicks(ms * TicksPerMs)};
  }

  [[nodiscard]] Reading ReadingOf(int index) const {
    Reading reading;
    reading.ends = DatesOf(EndOf(index));
    reading.starts = DatesOf(StartOf(index));
    // Wine dates a process just made later than it was, for a moment: a
    // start read then may read so.
    const std::int64_t misdated =
        index == Started ? scenario_.installerMisdatedForMs : Plan(index).misdatedForMs;
    const std::int64_t readAt = index == Started ? 0 : foundAt_[Slot(index)];
    if (misdated > 0 && readAt < StartOf(index) + misdated) {
      for (const std::int64_t date : DatesOf(StartOf(index) + misdated)) {
        reading.starts.push_back(date);
      }
    }
    // Found later: at a later look, or later in one look's list, in the
    // order processes were made. A process that took another's id is listed
    // by the fake after all others.
    if (index == Started) {
      reading.orders = {-1};
    } else {
      const auto position = std::find(listOrder_.begin(), listOrder_.end(), index) - listOrder_.begin();
      const std::int64_t look = foundAt_[Slot(index)] * (count_ + 1);
      reading.orders = {look + position};
      if (Plan(index).takesIdOf != NoProcess) {
        reading.orders.push_back(look + count_);
      }
    }
    return reading;
  }

  using Key = std::tuple<std::int64_t, std::int64_t, std::int64_t>;

  static std::vector<Key> KeysOf(const Reading& reading) {
    std::vector<Key> keys;
    for (const std::int64_t end : reading.ends) {
      for (const std::int64_t start : reading.starts) {
        for (const std::int64_t order : reading.orders) {
          keys.emplace_back(end, start, order);
        }
      }
    }
    return keys;
  }

  // Whether the process of readings[each] comes after each of the others
  // on some reading of its own and of theirs.
  static bool MayComeLast(std::size_t each, const std::vector<Reading>& readings) {
    for (const Key& key : KeysOf(readings[each])) {
      bool afterAll = true;
      for (std::size_t other = 0; other < readings.size() && afterAll; ++other) {
        const std::vector<Key> keys = KeysOf(readings[other]);
        afterAll = other == each || std::any_of(keys.begin(), keys.end(),
                                                [&key](const Key& otherKey) { return key > otherKey; });
      }
      if (afterAll) {
        return true;
      }
    }
    return false;
  }

  // The waited-for process that ended last: seen ended at a later poll; of
  // those seen at one poll, the later end as the system dates it, then the
  // later start, then the one found later.
  [[nodiscard]] Outcome LastEnded(std::int64_t now) const {
    std::vector<int> candidates = {Started};
    for (int index = 0; index < count_; ++index) {
      if (Held(index) && waitedFor_[Slot(index)] && EndOf(index) <= now) {
        candidates.push_back(index);
      }
    }
    const auto seenAt = [this](int index) { return (EndOf(index) + PollMs - 1) / PollMs * PollMs; };
    std::int64_t lastPoll = 0;
    for (const int index : candidates) {
      lastPoll = std::max(lastPoll, seenAt(index));
    }
    std::vector<int> last;
    std::vector<Reading> readings;
    for (const int index : candidates) {
      if (seenAt(index) == lastPoll) {
        last.push_back(index);
        readings.push_back(ReadingOf(index));
      }
    }
    // The first reading of each decides the status; any other may give one
    // of the other statuses.
    std::size_t winner = 0;
    for (std::size_t each = 1; each < last.size(); ++each) {
      const Reading& a = readings[each];
      const Reading& b = readings[winner];
      if (std::tie(a.ends[0], a.starts[0], a.orders[0]) > std::tie(b.ends[0], b.starts[0], b.orders[0])) {
        winner = each;
      }
    }
    Outcome outcome{false, now, static_cast<int>(ExitCode(last[winner])), {}, 0};
    // Woken at each end, the launcher ends no sooner than the last of these.
    for (const int index : candidates) {
      outcome.earliestMs = std::max(outcome.earliestMs, EndOf(index));
    }
    for (std::size_t each = 0; each < last.size(); ++each) {
      if (each != winner && MayComeLast(each, readings) &&
          static_cast<int>(ExitCode(last[each])) != outcome.status) {
        outcome.otherStatuses.push_back(static_cast<int>(ExitCode(last[each])));
      }
    }
    return outcome;
  }

  // --- The window ---------------------------------------------------------

  // A titled window that counts: not one that stood before the start, nor
  // one of their owners'.
  [[nodiscard]] int CountingWindow(std::int64_t now) const {
    for (std::size_t index = 0; index < scenario_.windows.size(); ++index) {
      const WindowPlan& window = scenario_.windows[index];
      const bool standing = window.shownAtMs <= now && now < window.goneAtMs;
      if (window.title != Title::Exact || !standing ||
          std::find(recorded_.begin(), recorded_.end(), index) != recorded_.end() ||
          std::find(recordedOwners_.begin(), recordedOwners_.end(), window.owner) != recordedOwners_.end()) {
        continue;
      }
      return static_cast<int>(index);
    }
    return -1;
  }

  // The window seen at `seenAt`: watched until gone (next looked for a
  // poll on), then its owner (opened
  // when seen) gets its bounded wait, else the started installer does.
  [[nodiscard]] Outcome WindowCame(int window, std::int64_t seenAt) const {
    const int owner = scenario_.windows[static_cast<std::size_t>(window)].owner;
    std::int64_t now = seenAt + PollMs;
    while (CountingWindow(now) >= 0) {
      now += PollMs;
      if (now > RunLimitMs) {
        return {true, now, 0, {}, 0};
      }
    }
    if (owner == Started || (owner != Stranger && !Refuses(owner))) {
      if (EndOf(owner) <= now + OwnerWaitMs) {
        return {false, std::max(now, EndOf(owner)), static_cast<int>(ExitCode(owner)), {}, seenAt};
      }
      now += OwnerWaitMs;
      return {false, now, EndOf(Started) <= now ? static_cast<int>(ExitCode(Started)) : 0, {}, seenAt};
    }
    if (EndOf(Started) <= now + OwnerWaitMs) {
      return {false, std::max(now, EndOf(Started)), static_cast<int>(ExitCode(Started)), {}, seenAt};
    }
    return {false, now + OwnerWaitMs, 0, {}, seenAt};
  }

  const Scenario& scenario_;
  const Happened& happened_;
  int count_;
  std::vector<int> listOrder_;
  std::vector<bool> found_;
  std::vector<std::int64_t> foundAt_;
  std::vector<std::int64_t> namedAt_;
  std::vector<bool> waitedFor_;
  std::vector<bool> dropped_;
  std::vector<bool> inPlaces_;
  std::vector<std::size_t> recorded_;
  std::vector<int> recordedOwners_;
  bool installerLetGo_ = false;
  bool outOfSight_ = false;
};

// --- Reading a scenario from bytes --------------------------------------

class Bytes {
 public:
  Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  unsigned Next() { return at_ < size_ ? data_[at_++] : 0U; }
  unsigned Below(unsigned bound) { return Next() % bound; }
  bool OneIn(unsigned odds) { return Below(odds) == 0; }
  unsigned Wide() {
    const unsigned high = Next();
    return (high << 8U) | Next();
  }

  // A time after `from` and at most about `span` later, never on a poll.
  std::int64_t After(std::int64_t from, std::int64_t span) {
    return OffPoll(from + 1 + static_cast<std::int64_t>(Wide()) % std::max<std::int64_t>(span, 1));
  }

  static std::int64_t OffPoll(std::int64_t time) { return time % PollMs == 0 ? time + 1 : time; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

constexpr DWORD ExitCodes[] = {0, 1, 7, 1602, 1603, 1641, 3010};
constexpr std::size_t MostProcesses = 24;
constexpr std::size_t MostWindows = 4;
constexpr std::size_t MostStrangers = 3;
constexpr unsigned MostAlike = 70;
constexpr std::int64_t LongestSpanMs = 20000;
constexpr std::int64_t LongestStepMs = 10LL * 60 * 1000;
// Below the launcher's 64 held processes and the job list's room, and its
// 64 that can't be opened; and its 16 older namesakes remembered (of all
// parents together).
constexpr std::size_t MostOpened = 56;
constexpr std::size_t MostUnopenedWithChildren = 60;
constexpr int MostOlderNamesakes = 16;

constexpr const char* StepCalls[] = {
    "CreateToolhelp32Snapshot",   "OpenProcess",        "GetProcessTimes", "GetSystemTimeAsFileTime",
    "QueryInformationJobObject",  "IsProcessInJob",     "EnumWindows",     "WaitForSingleObject",
    "QueryFullProcessImageNameW", "GetExitCodeProcess", "CloseHandle",
};

DWORD PickExitCode(Bytes* bytes) { return ExitCodes[bytes->Below(sizeof ExitCodes / sizeof ExitCodes[0])]; }

// The generator's view of a timeline as it grows.
class Generator {
 public:
  Generator(const std::uint8_t* data, std::size_t size) : bytes_(data, size) {}

  Scenario Decode() {
    PickStart();
    // Long enough for a child to start after the first snapshot.
    scenario_.installerEndsAtMs = bytes_.OneIn(32) ? Never : bytes_.After(2, LongestSpanMs);
    scenario_.installerExitCode = PickExitCode(&bytes_);
    scenario_.installerMisdatedForMs = bytes_.OneIn(8) ? bytes_.After(0, 1500) : 0;
    const std::size_t processes = bytes_.OneIn(4) ? 9 + bytes_.Below(MostProcesses - 8) : bytes_.Below(9);
    for (std::size_t index = 0; index < processes; ++index) {
      scenario_.processes.push_back(PickProcess());
    }
    if (bytes_.OneIn(4)) {
      PickAlike();
    }
    const std::size_t strangers = bytes_.Below(MostStrangers + 1);
    for (std::size_t index = 0; index < strangers; ++index) {
      PickStranger();
    }
    PickClock();
    const std::size_t windows = bytes_.Below(MostWindows + 1);
    for (std::size_t index = 0; index < windows; ++index) {
      PickWindow();
    }
    return scenario_;
  }

 private:
  [[nodiscard]] bool Snapshots() const { return scenario_.start != Start::InJob; }
  [[nodiscard]] bool Refuses(const ProcessPlan& plan) const {
    return plan.refusesToOpen || scenario_.start == Start::OtherAccount;
  }
  [[nodiscard]] const ProcessPlan& Plan(int index) const {
    return scenario_.processes[static_cast<std::size_t>(index)];
  }
  [[nodiscard]] std::int64_t StartOf(int index) const {
    return index == Started ? 0 : Plan(index).startsAtMs;
  }
  [[nodiscard]] std::int64_t EndOf(int index) const {
    return index == Started ? scenario_.installerEndsAtMs : Plan(index).endsAtMs;
  }
  [[nodiscard]] bool Older(const ProcessPlan& plan) const { return plan.startsAtMs < StartOf(plan.parent); }
  // Whether a process may have children, own a window, or pass its id on.
  [[nodiscard]] bool Parent(int index) const {
    const ProcessPlan& plan = Plan(index);
    return !Older(plan) && plan.idFate == IdFate::Own && !plan.timesUnreadable &&
           plan.takesIdOf == NoProcess && plan.alikeOf == NoProcess && !IdTakenWithinTheTree(index);
  }

  [[nodiscard]] bool IdTakenWithinTheTree(int index) const {
    return std::any_of(scenario_.processes.begin(), scenario_.processes.end(),
                       [index](const ProcessPlan& plan) { return plan.takesIdOf == index; });
  }

  // Whether a child of `index` still runs at `time`: named the id that a
  // process taking it then would have, listed before that one, it would be
  // one more older namesake than the launcher may have room to remember.
  [[nodiscard]] bool ChildRunsAt(int index, std::int64_t time) const {
    return std::any_of(
        scenario_.processes.begin(), scenario_.processes.end(),
        [index, time](const ProcessPlan& plan) { return plan.parent == index && plan.endsAtMs >= time; });
  }

  void PickStart() {
    const unsigned start = bytes_.Below(8);
    scenario_.start = start <= 2   ? Start::InJob
                      : start <= 4 ? Start::WithoutJob
                      : start == 5 ? Start::Elevated
                                   : Start::OtherAccount;
    const unsigned temporary = bytes_.Next();
    scenario_.temporaryFolder = temporary % 8 < 3
                                    ? TemporaryFolderKind::Ordinary
                                    : static_cast<TemporaryFolderKind>(temporary / 8 % TemporaryFolderKinds);
    constexpr PathForm Forms[] = {PathForm::Plain,    PathForm::Plain,         PathForm::Plain,
                                  PathForm::Verbatim, PathForm::Mapped,        PathForm::Mapped,
                                  PathForm::Short,    PathForm::MappedVerbatim};
    scenario_.pathForm = Forms[bytes_.Below(8)];
    // The installer's path near its bound: 259 units at most, past it only
    // in plain forms, where the bound is the path as given.
    if (bytes_.OneIn(8)) {
      const bool plain = scenario_.pathForm == PathForm::Plain || scenario_.pathForm == PathForm::Mapped;
      scenario_.installerPathUnits = (plain ? 240 : 236) + bytes_.Below(plain ? 23 : 20);
    }
    scenario_.listsFail = bytes_.OneIn(32);
    scenario_.membershipUnanswered = bytes_.OneIn(2);
    scenario_.clockLagMs = bytes_.OneIn(2) ? 0 : bytes_.Below(120);
    scenario_.callCostTicks = bytes_.OneIn(2) ? 0 : bytes_.Below(300);
  }

  // The parent of a new process: the installer or an earlier process that
  // may have children.
  int PickParent() {
    std::vector<int> parents = {Started};
    for (int index = 0; index < static_cast<int>(scenario_.processes.size()); ++index) {
      if (Parent(index)) {
        parents.push_back(index);
      }
    }
    return parents[bytes_.Below(static_cast<unsigned>(parents.size()))];
  }

  // The launcher remembers 16 older namesakes in all, whoever's.
  [[nodiscard]] int OlderNamesakes() const {
    return static_cast<int>(std::count_if(scenario_.processes.begin(), scenario_.processes.end(),
                                          [this](const ProcessPlan& plan) { return Older(plan); }));
  }

  void PickLife(ProcessPlan* plan) {
    const std::int64_t parentStart = StartOf(plan->parent);
    const std::int64_t parentEnd = EndOf(plan->parent);
    // How long the parent runs, as far as a child's start goes.
    const std::int64_t parentSpan =
        parentEnd == Never ? LongestSpanMs : std::min(LongestSpanMs, parentEnd - parentStart);
    const unsigned start = bytes_.Below(8);
    if (start == 0 && OlderNamesakes() < MostOlderNamesakes) {
      // An older process that names the parent's id: it had it from an
      // earlier holder.
      plan->startsAtMs = Bytes::OffPoll(parentStart - bytes_.After(0, 5000));
    } else if (start == 1 || parentSpan < 3) {
      // In its parent's clock tick (the installer's first: after the first
      // snapshot, which comes at once).
      plan->startsAtMs = Bytes::OffPoll(parentStart);
    } else if (start == 2 && parentEnd != Never) {
      // A hand-over: started just before its parent ends.
      plan->startsAtMs = Bytes::OffPoll(std::max(parentStart + 1, parentEnd - 1 - bytes_.Below(150)));
    } else {
      plan->startsAtMs = bytes_.After(parentStart, parentSpan - 2);
    }
    if (parentEnd != Never && plan->startsAtMs >= parentEnd) {
      plan->startsAtMs = Bytes::OffPoll(parentStart);
    }
    switch (bytes_.Below(8)) {
      case 0:
        plan->endsAtMs = Never;
        return;
      case 1:
        // With its parent, in the same clock tick.
        if (parentEnd != Never && parentEnd > plan->startsAtMs) {
          plan->endsAtMs = parentEnd;
          return;
        }
        break;
      case 2:
        plan->endsAtMs = bytes_.After(plan->startsAtMs, 300);
        return;
      default:
        break;
    }
    plan->endsAtMs = bytes_.After(plan->startsAtMs, LongestSpanMs);
  }

  void PickFlags(ProcessPlan* plan) {
    constexpr Place Places[] = {Place::TemporaryFolder,  Place::TemporaryFolder,
                                Place::TemporaryFolder,  Place::TemporaryFolder,
                                Place::TemporaryFolder,  Place::InstallerFolder,
                                Place::InstallerFolder,  Place::InstallerFolder,
                                Place::WindowsInstaller, Place::SystemTemporaryFolder,
                                Place::Elsewhere,        Place::Elsewhere,
                                Place::Elsewhere,        Place::Elsewhere,
                                Place::Unreadable,       Place::Unreadable};
    plan->place = Places[bytes_.Below(16)];
    const unsigned flags = bytes_.Next();
    plan->refusesToOpen = (flags & 7U) == 0;
    plan->leavesTheJob = ((flags >> 3U) & 7U) == 0;
    plan->otherForm = ((flags >> 6U) & 1U) != 0;
    plan->otherCase = ((flags >> 7U) & 1U) != 0;
    const unsigned more = bytes_.Next();
    plan->timesUnreadable = more % 16 == 0;
    const unsigned fate = (more >> 4U) & 7U;
    plan->idFate = fate == 0   ? IdFate::TakenAfterTheLook
                   : fate == 1 ? IdFate::TakenInTheLooksTick
                               : IdFate::Own;
    plan->variant = static_cast<std::uint8_t>(bytes_.Below(4));
    const unsigned times = bytes_.Next();
    if (times % 4 == 0) {
      // Named only later: never on a poll, so no rule says which came first.
      plan->programHiddenForMs = Bytes::OffPoll(plan->startsAtMs + bytes_.After(0, 1500)) - plan->startsAtMs;
    }
    if ((times >> 2U) % 8 == 0) {
      plan->misdatedForMs = bytes_.After(0, 1500);
    }
    if ((times >> 5U) == 0) {
      // Near the name's buffer: 1,000 to 1,023 units as read.
      plan->programUnits = NameBufferUnits - 1 - bytes_.Below(24);
    }
    // What the fake can show: an id that passes on is an opened process's;
    // a process out of sight runs no program of the installer's places
    // (whether it is held then is left open), and hands over to none.
    if (Refuses(*plan)) {
      plan->idFate = IdFate::Own;
    }
    if (plan->timesUnreadable && plan->place != Place::Unreadable) {
      plan->place = Place::Elsewhere;
      plan->variant = static_cast<std::uint8_t>(plan->variant | 1U);
    }
  }

  // An id handed out again within the tree: the new process takes the id
  // of an earlier one that has ended (by snapshots only: the fake's job
  // knows no such process).
  void PickIdTaken(ProcessPlan* plan, int self) {
    if (!Snapshots() || !bytes_.OneIn(4) || Older(*plan)) {
      return;
    }
    std::vector<int> formers;
    for (int index = 0; index < self; ++index) {
      const ProcessPlan& former = Plan(index);
      // Not where a process that can't be opened would seem to run on
      // under its own parent: the corner the promises leave unguarded.
      const bool sameParentUnopened = Refuses(former) && former.parent == plan->parent;
      if (former.endsAtMs < plan->startsAtMs && former.idFate == IdFate::Own && former.alikeOf == NoProcess &&
          former.takesIdOf == NoProcess && !sameParentUnopened && !IdTaken(index) &&
          !ChildRunsAt(index, plan->startsAtMs)) {
        formers.push_back(index);
      }
    }
    if (formers.empty()) {
      return;
    }
    plan->takesIdOf = formers[bytes_.Below(static_cast<unsigned>(formers.size()))];
    plan->timesUnreadable = false;
    plan->programHiddenForMs = 0;
    plan->misdatedForMs = 0;
    plan->idFate = IdFate::Own;
    if (plan->place == Place::Unreadable) {
      plan->place = Place::Elsewhere;
    }
  }

  [[nodiscard]] bool IdTaken(int index) const {
    return std::any_of(scenario_.processes.begin(), scenario_.processes.end(),
                       [index](const ProcessPlan& plan) { return plan.takesIdOf == index; }) ||
           std::any_of(scenario_.strangers.begin(), scenario_.strangers.end(),
                       [index](const StrangerPlan& plan) { return plan.takesIdOf == index; });
  }

  ProcessPlan PickProcess() {
    ProcessPlan plan;
    plan.parent = PickParent();
    PickLife(&plan);
    plan.exitCode = PickExitCode(&bytes_);
    PickFlags(&plan);
    PickIdTaken(&plan, static_cast<int>(scenario_.processes.size()));
    return plan;
  }

  [[nodiscard]] std::size_t Counted(bool unopened) const {
    return static_cast<std::size_t>(std::count_if(
        scenario_.processes.begin(), scenario_.processes.end(),
        [this, unopened](const ProcessPlan& plan) { return Refuses(plan) == unopened || !Snapshots(); }));
  }

  // Many processes alike, compactly: one plan and how many, each started
  // and ended a little after the one before; none has children.
  void PickAlike() {
    ProcessPlan first = PickProcess();
    first.takesIdOf = NoProcess;
    const unsigned spacing = bytes_.Below(4);
    const unsigned endSpacing = first.endsAtMs == EndOf(first.parent) ? 0 : bytes_.Below(4);
    std::size_t room = 2 + bytes_.Below(MostAlike - 1);
    const bool unopened = Refuses(first) && Snapshots();
    const bool unopenedParents = std::any_of(
        scenario_.processes.begin(), scenario_.processes.end(),
        [this](const ProcessPlan& plan) { return plan.parent != Started && Refuses(Plan(plan.parent)); });
    if (!unopened) {
      room = std::min(room, MostOpened - std::min(MostOpened, Counted(false)));
    } else if (unopenedParents) {
      room = std::min(room, MostUnopenedWithChildren - std::min(MostUnopenedWithChildren, Counted(true)));
    }
    if (Older(first)) {
      room = std::min(room, static_cast<std::size_t>(MostOlderNamesakes - OlderNamesakes()));
    }
    const int firstIndex = static_cast<int>(scenario_.processes.size());
    for (std::size_t member = 0; member < room; ++member) {
      ProcessPlan plan = first;
      const auto offset = static_cast<std::int64_t>(member);
      plan.startsAtMs = Bytes::OffPoll(first.startsAtMs + offset * spacing);
      plan.endsAtMs = first.endsAtMs == Never ? Never : Bytes::OffPoll(first.endsAtMs + offset * endSpacing);
      const std::int64_t parentEnd = EndOf(first.parent);
      if (plan.endsAtMs <= plan.startsAtMs || (parentEnd != Never && plan.startsAtMs >= parentEnd) ||
          (Older(first) && plan.startsAtMs >= StartOf(first.parent))) {
        break;
      }
      plan.alikeOf = firstIndex;
      scenario_.processes.push_back(plan);
    }
  }

  // A stranger's process that takes an ended process's id.
  void PickStranger() {
    const auto processes = static_cast<unsigned>(scenario_.processes.size());
    if (processes == 0) {
      return;
    }
    const int former = static_cast<int>(bytes_.Below(processes));
    const ProcessPlan& plan = Plan(former);
    const std::int64_t startsAt = bytes_.After(plan.endsAtMs == Never ? 0 : plan.endsAtMs, 3000);
    const std::int64_t endsAt = bytes_.OneIn(2) ? Never : bytes_.After(startsAt, LongestSpanMs);
    if (plan.endsAtMs == Never || plan.idFate != IdFate::Own || plan.alikeOf != NoProcess ||
        plan.takesIdOf != NoProcess || IdTaken(former)) {
      return;
    }
    scenario_.strangers.push_back({former, startsAt, endsAt});
  }

  // The wall clock steps once: at an instant of the timeline, just before
  // or after a process starts, in a poll's millisecond (between a list and
  // a clock reading there), or right after a call; and the FILETIME's low
  // half may wrap.
  void PickClock() {
    const auto processes = static_cast<unsigned>(scenario_.processes.size());
    const unsigned kind = bytes_.Below(8);
    const unsigned process = processes == 0 ? 0 : bytes_.Below(processes);
    const std::int64_t near = processes == 0 ? 0 : scenario_.processes[process].startsAtMs;
    const std::int64_t ticks = bytes_.Below(TicksPerMs);
    switch (kind) {
      case 3:
        scenario_.clockStepAtTicks = bytes_.After(0, LongestSpanMs) * TicksPerMs + ticks;
        break;
      case 4:
        scenario_.clockStepAtTicks =
            std::max<std::int64_t>(0, (near - bytes_.Below(50)) * TicksPerMs - 1 - ticks);
        break;
      case 5:
        scenario_.clockStepAtTicks = (near + bytes_.Below(50)) * TicksPerMs + 1 + ticks;
        break;
      case 6:
        scenario_.clockStepAfterCall = StepCalls[bytes_.Below(sizeof StepCalls / sizeof StepCalls[0])];
        scenario_.clockStepAfterOccurrence = 1 + static_cast<int>(bytes_.Next() * (1 + bytes_.Below(8)));
        break;
      case 7:
        scenario_.clockStepAtTicks = (1 + bytes_.Below(100)) * PollMs * TicksPerMs + ticks;
        break;
      default:
        break;
    }
    const unsigned by = bytes_.Next();
    const std::int64_t magnitude = by % 4 == 0   ? 1 + bytes_.Below(250)
                                   : by % 4 == 1 ? 1 + bytes_.After(0, 5000)
                                                 : 1 + bytes_.Wide() * LongestStepMs / 65536;
    const bool forward = (by >> 2U) % 4 == 0;
    scenario_.clockStepByMs = kind >= 3 ? (forward ? -magnitude : magnitude) : 0;
    if (bytes_.OneIn(4)) {
      scenario_.fileTimesWrapAtMs = bytes_.OneIn(2) ? near : bytes_.After(0, LongestSpanMs);
    }
  }

  void PickWindow() {
    WindowPlan window;
    const unsigned title = bytes_.Below(4);
    window.title = title == 2 ? Title::Near : title == 3 ? Title::Other : Title::Exact;
    std::vector<int> owners = {Stranger, Started};
    for (int index = 0; index < static_cast<int>(scenario_.processes.size()); ++index) {
      const ProcessPlan& plan = Plan(index);
      if (plan.idFate == IdFate::Own && plan.takesIdOf == NoProcess && plan.alikeOf == NoProcess) {
        owners.push_back(index);
      }
    }
    window.owner = owners[bytes_.Below(static_cast<unsigned>(owners.size()))];
    std::int64_t ownerStart = 0;
    std::int64_t ownerEnd = Never;
    if (window.owner == Stranger) {
      // Another program's: shown before the start, or at any time.
      ownerStart = bytes_.OneIn(2) ? -1000 : 0;
    } else {
      ownerStart = StartOf(window.owner);
      ownerEnd = EndOf(window.owner);
    }
    // A window lives while its owner does.
    if (ownerEnd != Never && ownerEnd - ownerStart < 3) {
      return;
    }
    const std::int64_t span = ownerEnd == Never ? LongestSpanMs : ownerEnd - ownerStart - 2;
    window.shownAtMs = std::min(bytes_.After(ownerStart, span), ownerEnd == Never ? Never : ownerEnd - 2);
    window.goneAtMs =
        ownerEnd == Never && bytes_.OneIn(4)
            ? Never
            : std::min(bytes_.After(window.shownAtMs, LongestSpanMs), ownerEnd == Never ? Never : ownerEnd);
    scenario_.windows.push_back(window);
  }

  Bytes bytes_;
  Scenario scenario_;
};

}  // namespace

Scenario DecodeScenario(const std::uint8_t* data, std::size_t size) { return Generator(data, size).Decode(); }

Outcome ModelOutcome(const Scenario& scenario, const Happened& happened) {
  return Model(scenario, happened).Run();
}

bool Agrees(const Outcome& model, const Outcome& run) {
  if (run.hangs || model.hangs) {
    return run.hangs == model.hangs;
  }
  return run.endsAtMs == model.endsAtMs &&
         (run.status == model.status || std::find(model.otherStatuses.begin(), model.otherStatuses.end(),
                                                  run.status) != model.otherStatuses.end());
}

bool AgreesAtEvents(const Outcome& model, const Outcome& run) {
  // A look that a wake brings may see what no poll sees (a process that
  // lives between two polls: out of sight, ending last, or starting what
  // runs on): the run may then wait longer than the polls would, or for
  // ever, and give that process's code, as the promises say of what it
  // saw; and its window's going, seen at once, may end the wait before
  // another window of the title comes, which the polls would wait for. It
  // never ends sooner than what the polls wait for.
  return run.hangs || run.endsAtMs >= model.earliestMs;
}

namespace {

constexpr const char* TitleText(Title title) {
  return title == Title::Exact  ? "Sorvel 3.0 Setup"
         : title == Title::Near ? "Sorvel 3.0 Setup "
                                : "Sorvel 3.0";
}

DWORD IdOf(int index) { return FirstProcessId + static_cast<DWORD>(index); }

DWORD OwnerId(int owner) {
  return owner == Stranger ? fake::StrangerProcessId : owner == StartedInstaller ? 0 : IdOf(owner);
}

void ArrangeStart(const Scenario& scenario, fake::State* state) {
  state->jobAssignmentRefused = scenario.start == Start::WithoutJob;
  if (scenario.start == Start::Elevated || scenario.start == Start::OtherAccount) {
    state->createProcessFails = true;
    state->createProcessError = ERROR_ELEVATION_REQUIRED;
  }
  if (scenario.start == Start::Elevated) {
    state->openProcessAccessLimit = SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION;
  }
}

void ArrangeWorld(const Scenario& scenario, fake::State* state) {
  const TemporaryFolderEntry& temporary = TemporaryFolderOf(scenario);
  const std::string launcherFolder = LauncherFolderOf(scenario, false);
  state->modulePath = launcherFolder + "setup.exe";
  state->files = {InstallerPathOf(scenario)};
  state->remoteDrives = {'Z', 'Y'};
  state->driveShares = {DriveShares().begin(), DriveShares().end()};
  state->longPaths = LongNames();
  state->temporaryFolder = temporary.given;
  if (temporary.accentedProfile) {
    const std::string profile = "C:\\Users\\micha\xc5\x82";
    state->environment["USERPROFILE"] = profile;
    state->environment["LOCALAPPDATA"] = profile + R"(\AppData\Local)";
    state->environment["APPDATA"] = profile + R"(\AppData\Roaming)";
  }
  if (temporary.usersWindowsFolder) {
    state->usersWindowsFolder = R"(C:\Users\user\WINDOWS)";
  }
}

void ArrangeClock(const Scenario& scenario, fake::State* state) {
  state->systemClockLagsMs = scenario.clockLagMs;
  state->callCostTicks = scenario.callCostTicks;
  state->installerMisdatedForMs = scenario.installerMisdatedForMs;
  if (scenario.fileTimesWrapAtMs != Never) {
    constexpr std::uint64_t LowHalf = std::uint64_t{1} << 32U;
    const std::uint64_t usual = state->fileTimeAtZero;
    state->fileTimeAtZero =
        (usual / LowHalf + 1) * LowHalf - static_cast<std::uint64_t>(scenario.fileTimesWrapAtMs) * TicksPerMs;
  }
  state->wallClockSetBackByMs = scenario.clockStepByMs;
  if (scenario.clockStepAtTicks != Never) {
    state->wallClockSetBackAtTicks = scenario.clockStepAtTicks;
  }
  if (!scenario.clockStepAfterCall.empty()) {
    const std::int64_t byMs = scenario.clockStepByMs;
    state->callEvents.push_back({scenario.clockStepAfterCall, scenario.clockStepAfterOccurrence,
                                 [byMs] { fake::SetWallClockBackNow(byMs); }, 0});
  }
}

void ArrangeProcesses(const Scenario& scenario, fake::State* state) {
  state->strangerProgram = StrangersProgram(scenario);
  for (std::size_t index = 0; index < scenario.processes.size(); ++index) {
    const ProcessPlan& plan = scenario.processes[index];
    const DWORD parentId = plan.parent == StartedInstaller ? 0 : IdOf(plan.parent);
    const bool refuses = plan.refusesToOpen || scenario.start == Start::OtherAccount;
    const std::string program = ProgramOf(scenario, plan, index);
    if (plan.takesIdOf != NoProcess) {
      fake::Stranger later;
      later.startsAtTicks = plan.startsAtMs * TicksPerMs;
      later.endsAtMs = plan.endsAtMs;
      later.exitCode = plan.exitCode;
      // A child of the installer names the id the launcher's start gave it.
      later.parentId = parentId != 0 ? parentId : InstallersId;
      later.program = program;
      later.idWhileHeld = FirstIdWhileHeld + static_cast<DWORD>(index);
      later.refusesToOpen = refuses;
      state->strangers[IdOf(plan.takesIdOf)] = later;
      continue;
    }
    fake::OtherProcess process = fake::ProcessOf(plan.startsAtMs, plan.endsAtMs, plan.exitCode, parentId);
    process.program = program;
    process.programUnreadable = plan.place == Place::Unreadable;
    process.programHiddenForMs = plan.programHiddenForMs;
    process.leavesTheJob = plan.leavesTheJob;
    process.misdatedForMs = plan.misdatedForMs;
    state->otherProcesses[IdOf(static_cast<int>(index))] = process;
    if (refuses) {
      state->processesDenyingAccess.insert(IdOf(static_cast<int>(index)));
    }
    if (plan.timesUnreadable) {
      state->processTimesFailFor.insert(IdOf(static_cast<int>(index)));
    }
    if (plan.idFate == IdFate::TakenAfterTheLook) {
      state->idsTakenBeforeOpen.insert(IdOf(static_cast<int>(index)));
    } else if (plan.idFate == IdFate::TakenInTheLooksTick) {
      state->idsTakenInTheSameTick.insert(IdOf(static_cast<int>(index)));
    }
  }
  for (std::size_t index = 0; index < scenario.strangers.size(); ++index) {
    const StrangerPlan& plan = scenario.strangers[index];
    fake::Stranger later;
    later.startsAtTicks = plan.startsAtMs * TicksPerMs;
    later.endsAtMs = plan.endsAtMs;
    later.parentId = fake::StrangerProcessId;
    later.program = StrangersProgram(scenario);
    later.idWhileHeld = FirstStrangerIdWhileHeld + static_cast<DWORD>(index);
    state->strangers[IdOf(plan.takesIdOf)] = later;
  }
}

void Arrange(const Scenario& scenario) {
  fake::Reset();
  fake::State& state = fake::Current();
  state.clockLimitMs = RunLimitMs;
  state.installerRunsForMs = scenario.installerEndsAtMs;
  state.installerExitCode = scenario.installerExitCode;
  ArrangeWorld(scenario, &state);
  ArrangeStart(scenario, &state);
  ArrangeClock(scenario, &state);
  state.jobListFails = scenario.listsFail;
  state.snapshotFails = scenario.listsFail;
  state.jobMembershipUnanswered = scenario.membershipUnanswered;
  ArrangeProcesses(scenario, &state);
  for (const WindowPlan& plan : scenario.windows) {
    fake::Window window = fake::TitledWindow(TitleText(plan.title), plan.shownAtMs, plan.goneAtMs);
    window.ownerProcessId = OwnerId(plan.owner);
    state.windows.push_back(window);
  }
}

Happened WhatHappened(const Scenario& scenario) {
  const fake::State& state = fake::Current();
  Happened happened;
  for (std::size_t index = 0; index < scenario.processes.size(); ++index) {
    const ProcessPlan& plan = scenario.processes[index];
    if (plan.takesIdOf != NoProcess) {
      happened.processEndsAtMs.push_back(plan.endsAtMs);
      happened.processIds.push_back(state.strangers.at(IdOf(plan.takesIdOf)).id);
    } else {
      happened.processEndsAtMs.push_back(state.otherProcesses.at(IdOf(static_cast<int>(index))).endsAtMs);
      happened.processIds.push_back(IdOf(static_cast<int>(index)));
    }
  }
  for (const StrangerPlan& plan : scenario.strangers) {
    happened.strangerIds.push_back(state.strangers.at(IdOf(plan.takesIdOf)).id);
  }
  happened.clockStepAtTicks =
      state.wallClockSetBackAtTicks == INT64_MAX ? Never : state.wallClockSetBackAtTicks;
  return happened;
}

const char* PlaceName(Place place) {
  constexpr const char* Names[] = {"installer-folder", "temporary-folder", "msiexec",
                                   "elsewhere",        "unreadable",       "system-temp"};
  return Names[static_cast<std::size_t>(place)];
}

const char* StartName(Start start) {
  constexpr const char* Names[] = {"in a job", "no job", "elevated", "elevated under another account"};
  return Names[static_cast<std::size_t>(start)];
}

const char* PathFormName(PathForm form) {
  constexpr const char* Names[] = {"plain path", "verbatim path", "mapped drive", "8.3 path",
                                   "verbatim mapped drive"};
  return Names[static_cast<std::size_t>(form)];
}

std::string Time(std::int64_t ms) { return ms == Never ? "never" : std::to_string(ms); }

void DescribeProcess(const Scenario& scenario, std::size_t index, std::ostringstream* out) {
  const ProcessPlan& plan = scenario.processes[index];
  *out << " p" << index;
  if (plan.alikeOf != NoProcess && static_cast<std::size_t>(plan.alikeOf) == index) {
    std::size_t last = index;
    while (last + 1 < scenario.processes.size() &&
           scenario.processes[last + 1].alikeOf == static_cast<int>(index)) {
      ++last;
    }
    *out << "..p" << last << " alike";
  }
  *out << "{parent " << plan.parent << ", " << Time(plan.startsAtMs) << ".." << Time(plan.endsAtMs)
       << ", code " << plan.exitCode << ", " << PlaceName(plan.place) << " "
       << ProgramOf(scenario, plan, index).substr(0, 80)
       << (plan.programUnits != 0 ? " (" + std::to_string(plan.programUnits) + " units)" : "")
       << (plan.refusesToOpen ? ", refuses" : "")
       << (plan.idFate == IdFate::TakenAfterTheLook ? ", id taken" : "")
       << (plan.idFate == IdFate::TakenInTheLooksTick ? ", id taken in the tick" : "")
       << (plan.leavesTheJob ? ", leaves the job" : "") << (plan.timesUnreadable ? ", times unreadable" : "");
  if (plan.programHiddenForMs != 0) {
    *out << ", named after " << plan.programHiddenForMs;
  }
  if (plan.misdatedForMs != 0) {
    *out << ", misdated for " << plan.misdatedForMs;
  }
  if (plan.takesIdOf != NoProcess) {
    *out << ", takes the id of p" << plan.takesIdOf;
  }
  *out << "}";
}

}  // namespace

Outcome RunScenario(const Scenario& scenario, std::size_t* handlesLeft, Happened* happened, Wakes wakes) {
  Arrange(scenario);
  fake::Current().waitsSeeNoEvent = wakes == Wakes::AtPollsOnly;
  Outcome outcome;
  try {
    outcome.status = RunSetupLauncher();
  } catch (const std::runtime_error&) {
    outcome.hangs = true;
  }
  outcome.endsAtMs = fake::Current().clockMs;
  *handlesLeft = fake::Current().openHandles.size();
  *happened = WhatHappened(scenario);
  return outcome;
}

std::string Describe(const Scenario& scenario) {
  std::ostringstream out;
  out << "installer " << InstallerPathOf(scenario).substr(0, 60) << " (" << Units(InstallerPathOf(scenario))
      << " units) ends " << Time(scenario.installerEndsAtMs) << " with " << scenario.installerExitCode;
  if (scenario.installerMisdatedForMs != 0) {
    out << ", misdated for " << scenario.installerMisdatedForMs;
  }
  out << ", " << StartName(scenario.start) << ", " << TemporaryFolderOf(scenario).name << ", "
      << PathFormName(scenario.pathForm) << (scenario.listsFail ? ", lists fail" : "")
      << (scenario.membershipUnanswered ? ", membership unanswered" : "") << ", clock lags "
      << scenario.clockLagMs;
  if (scenario.callCostTicks != 0) {
    out << ", calls cost " << scenario.callCostTicks << " ticks";
  }
  if (scenario.clockStepAtTicks != Never) {
    out << ", clock steps " << -scenario.clockStepByMs << " ms at tick " << scenario.clockStepAtTicks;
  }
  if (!scenario.clockStepAfterCall.empty()) {
    out << ", clock steps " << -scenario.clockStepByMs << " ms after " << scenario.clockStepAfterCall << " #"
        << scenario.clockStepAfterOccurrence;
  }
  if (scenario.fileTimesWrapAtMs != Never) {
    out << ", FILETIME wraps at " << scenario.fileTimesWrapAtMs;
  }
  out << ";";
  for (std::size_t index = 0; index < scenario.processes.size(); ++index) {
    const int first = scenario.processes[index].alikeOf;
    if (first == NoProcess || static_cast<std::size_t>(first) == index) {
      DescribeProcess(scenario, index, &out);
    }
  }
  for (const StrangerPlan& plan : scenario.strangers) {
    out << " s{takes the id of p" << plan.takesIdOf << ", " << Time(plan.startsAtMs) << ".."
        << Time(plan.endsAtMs) << "}";
  }
  for (const WindowPlan& plan : scenario.windows) {
    out << " w{" << TitleText(plan.title) << "|, owner " << plan.owner << ", " << Time(plan.shownAtMs) << ".."
        << Time(plan.goneAtMs) << "}";
  }
  return out.str();
}

}  // namespace watch
