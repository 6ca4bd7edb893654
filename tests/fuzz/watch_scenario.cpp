#include "tests/fuzz/watch_scenario.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>
#include <tuple>

#include "launcher/setup_launcher.h"
#include "tests/fake/fake_windows.h"

namespace watch {
namespace {

// --- The promises, as docs/launcher.md gives them ------------------------
// Windows are looked at and processes checked every 200 ms. While no window
// has come the installer's tree is looked at: in a job at every poll;
// without one by a snapshot at the start, once a second, and at every poll
// once all that are waited for have ended or while a process that can't be
// opened stands. A process is seen if it runs at a look, and is the
// installer's from its creation while its program lies in the installer's
// places (the started one always; one that can't be opened, whatever it
// runs). The launcher looks a second more while others of the tree run,
// and 45 s more for a window where one was out of sight or nothing can be
// followed. Once a window has gone, its owner gets 10 s to end.
constexpr std::int64_t PollMs = 200;
constexpr int SettlePolls = 1000 / PollMs;
constexpr int GracePolls = 45000 / PollMs;
constexpr int SnapshotPolls = 1000 / PollMs;
constexpr std::int64_t OwnerWaitMs = 10000;
constexpr int Started = StartedInstaller;

constexpr DWORD FirstProcessId = 5000;

// A process the launcher holds: its index (Started for the installer) and
// the order in which it was found.
struct Held {
  int index;
  bool waitedFor;
  int order;
  // The check that first saw it ended.
  std::int64_t endSeenAt;
  // Whether its program could be read: until then it is asked again at
  // every check while it runs.
  bool known;
};

class Model {
 public:
  explicit Model(const Scenario& scenario)
      : scenario_(scenario), takenAt_(scenario.processes.size(), Never) {
    // Just before the start: the titled windows there are, and their owners.
    for (std::size_t index = 0; index < scenario.windows.size(); ++index) {
      const WindowPlan& window = scenario.windows[index];
      if (window.title == Title::Exact && window.shownAtMs <= 0 && 0 < window.goneAtMs) {
        recorded_.push_back(index);
        recordedOwners_.push_back(window.owner);
      }
    }
  }

  Outcome Run() {
    held_.push_back({Started, true, nextOrder_++, Never, true});
    bool following = true;
    // Without a job, the first snapshot is taken at the start.
    if (!Job()) {
      following = !scenario_.listsFail;
      if (following) {
        bool othersRun = false;
        Snapshot(0, &othersRun);
      }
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
        return {true, now, 0};
      }
      if (following) {
        bool othersRun = false;
        const bool ended = HeldWaitedForEnded(now, &othersRun);
        bool found = false;
        if (Job() || ended || !unopened_.empty() || ++pollsSinceSnapshot >= SnapshotPolls) {
          pollsSinceSnapshot = 0;
          if (scenario_.listsFail) {
            following = false;
          } else {
            found = Job() ? ListJob(now, &othersRun) : Snapshot(now, &othersRun);
          }
        }
        if (following) {
          if (!ended || found || !unopened_.empty()) {
            pollsSinceEnded = 0;
            continue;
          }
          ++pollsSinceEnded;
          if ((othersRun && pollsSinceEnded <= SettlePolls) ||
              (missed_ && pollsSinceEnded <= GracePolls)) {
            continue;
          }
          return {false, now, static_cast<int>(ExitCode(LastEnded()))};
        }
      }
      if (scenario_.installerEndsAtMs <= now && ++pollsSinceInstallerEnded > GracePolls) {
        return {false, now, static_cast<int>(scenario_.installerExitCode)};
      }
    }
  }

 private:
  [[nodiscard]] bool Job() const { return scenario_.start == Start::InJob; }

  [[nodiscard]] std::int64_t StartOf(int index) const {
    return index == Started ? 0 : scenario_.processes[static_cast<std::size_t>(index)].startsAtMs;
  }
  // A process whose id passed to a stranger ended when the launcher went to
  // open it.
  [[nodiscard]] std::int64_t EndOf(int index) const {
    return index == Started
               ? scenario_.installerEndsAtMs
               : std::min(scenario_.processes[static_cast<std::size_t>(index)].endsAtMs,
                          takenAt_[static_cast<std::size_t>(index)]);
  }
  [[nodiscard]] DWORD ExitCode(int index) const {
    return index == Started ? scenario_.installerExitCode
                            : scenario_.processes[static_cast<std::size_t>(index)].exitCode;
  }
  [[nodiscard]] const ProcessPlan& Plan(int index) const {
    return scenario_.processes[static_cast<std::size_t>(index)];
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
  // Older than its parent: it had the parent's id from an earlier holder.
  [[nodiscard]] bool Older(int index) const { return StartOf(index) < StartOf(Plan(index).parent); }

  // The installer's places: its own folder under any of its names, msiexec,
  // and a temporary folder that takes in no installed program.
  [[nodiscard]] bool WaitedFor(const ProcessPlan& plan) const {
    switch (plan.place) {
      case Place::InstallerFolder:
      case Place::WindowsInstaller:
        return true;
      case Place::TemporaryFolder:
        return scenario_.temporaryFolder == TemporaryFolderKind::Ordinary;
      case Place::Elsewhere:
      case Place::Unreadable:
        break;
    }
    return false;
  }

  // A titled window that counts: not one that stood before the start, nor
  // one of their owners'.
  [[nodiscard]] int CountingWindow(std::int64_t now) const {
    for (std::size_t index = 0; index < scenario_.windows.size(); ++index) {
      const WindowPlan& window = scenario_.windows[index];
      const bool standing = window.shownAtMs <= now && now < window.goneAtMs;
      if (window.title != Title::Exact || !standing ||
          std::find(recorded_.begin(), recorded_.end(), index) != recorded_.end() ||
          std::find(recordedOwners_.begin(), recordedOwners_.end(), window.owner) !=
              recordedOwners_.end()) {
        continue;
      }
      return static_cast<int>(index);
    }
    return -1;
  }

  [[nodiscard]] bool IsHeld(int index) const {
    return std::any_of(held_.begin(), held_.end(), [index](const Held& each) { return each.index == index; });
  }
  [[nodiscard]] bool IsUnopened(int index) const {
    return std::find(unopened_.begin(), unopened_.end(), index) != unopened_.end();
  }

  bool HeldWaitedForEnded(std::int64_t now, bool* othersRun) {
    bool ended = true;
    for (Held& each : held_) {
      const bool running = EndOf(each.index) > now;
      if (running && !each.known && Readable(each.index, now)) {
        each.known = true;
        each.waitedFor = WaitedFor(Plan(each.index));
      }
      ended = ended && !(running && each.waitedFor);
      *othersRun = *othersRun || (running && !each.waitedFor);
      if (!running && each.endSeenAt == Never) {
        each.endSeenAt = now;
      }
    }
    return ended;
  }

  // A process a look names, which the launcher does not follow yet: one that
  // can't be opened is followed while listed; one whose id passed to a
  // stranger has ended; one whose times can't be read is out of sight; an
  // older one that names a member's id is no child; the rest are held.
  // Returns whether it is one to wait for.
  bool Take(int index, std::int64_t now, bool* othersRun) {
    const ProcessPlan& plan = Plan(index);
    const bool older = !Job() && Older(index);
    if (Refuses(index)) {
      if (older) {
        return false;
      }
      unopened_.push_back(index);
      return true;
    }
    if (plan.idFate != IdFate::Own) {
      takenAt_[static_cast<std::size_t>(index)] = now;
      return false;
    }
    if (plan.timesUnreadable) {
      missed_ = true;
      return false;
    }
    if (older) {
      return false;
    }
    const bool known = Readable(index, now);
    const bool waitedFor = known && WaitedFor(plan);
    held_.push_back({index, waitedFor, nextOrder_++, Never, known});
    *othersRun = *othersRun || !waitedFor;
    return waitedFor;
  }

  // Whether a process is in the installer's job: started, after its parent,
  // by a member, and neither it nor one of its parents left.
  [[nodiscard]] bool InJob(int index) const {
    while (index != Started) {
      const ProcessPlan& plan = Plan(index);
      if (plan.leavesTheJob || plan.startsAtMs < StartOf(plan.parent)) {
        return false;
      }
      index = plan.parent;
    }
    return true;
  }

  // The processes running at `now`, in the order they were made.
  [[nodiscard]] std::vector<int> Running(std::int64_t now) const {
    std::vector<int> running;
    for (int index = 0; index < static_cast<int>(scenario_.processes.size()); ++index) {
      if (Alive(index, now)) {
        running.push_back(index);
      }
    }
    std::stable_sort(running.begin(), running.end(),
                     [this](int first, int second) { return StartOf(first) < StartOf(second); });
    return running;
  }

  void DropUnopenedEnded(std::int64_t now) {
    unopened_.erase(std::remove_if(unopened_.begin(), unopened_.end(),
                                   [this, now](int index) { return !Alive(index, now); }),
                    unopened_.end());
  }

  // The job lists its running members.
  bool ListJob(std::int64_t now, bool* othersRun) {
    DropUnopenedEnded(now);
    bool found = false;
    for (const int index : Running(now)) {
      if (InJob(index) && !IsHeld(index) && !IsUnopened(index) && Take(index, now, othersRun)) {
        found = true;
      }
    }
    return found;
  }

  // A snapshot lists the running processes; a process is the tree's when
  // its parent is held, or can't be opened and is still listed.
  bool Snapshot(std::int64_t now, bool* othersRun) {
    DropUnopenedEnded(now);
    bool found = false;
    for (const int index : Running(now)) {
      const int parent = Plan(index).parent;
      if (IsHeld(index) || IsUnopened(index) || (!IsHeld(parent) && !IsUnopened(parent))) {
        continue;
      }
      // The list is in the order processes were made: one listed before its
      // parent is known older without a look at it.
      if (Older(index) && Alive(parent, now)) {
        continue;
      }
      if (Take(index, now, othersRun)) {
        found = true;
      }
    }
    return found;
  }

  // The waited-for process that ended last: seen ended at a later check; of
  // two seen at one check, the later ended, then the later started, then the
  // later found.
  [[nodiscard]] int LastEnded() const {
    const Held* last = nullptr;
    for (const Held& each : held_) {
      if (!each.waitedFor) {
        continue;
      }
      const auto key = [this](const Held& held) {
        return std::make_tuple(held.endSeenAt, EndOf(held.index), StartOf(held.index), held.order);
      };
      if (last == nullptr || key(each) > key(*last)) {
        last = &each;
      }
    }
    return last->index;
  }

  // The window seen at `seenAt`: watched until gone, then its owner (opened
  // when seen) gets its bounded wait, else the started installer does.
  Outcome WindowCame(int window, std::int64_t seenAt) const {
    const int owner = scenario_.windows[static_cast<std::size_t>(window)].owner;
    std::int64_t now = seenAt + 2 * PollMs;
    while (CountingWindow(now) >= 0) {
      now += PollMs;
      if (now > RunLimitMs) {
        return {true, now, 0};
      }
    }
    const bool ownerOpened = owner == Started || (owner != Stranger && !Refuses(owner));
    // An owner whose id passed to a stranger: the launcher holds the stranger.
    const bool ownerIsStranger = ownerOpened && owner != Started && Plan(owner).idFate != IdFate::Own;
    if (ownerOpened) {
      const std::int64_t ownerEnd = ownerIsStranger ? Never : EndOf(owner);
      if (ownerEnd <= now + OwnerWaitMs) {
        return {false, std::max(now, ownerEnd), static_cast<int>(ownerIsStranger ? 0 : ExitCode(owner))};
      }
      now += OwnerWaitMs;
      const bool startedEnded = EndOf(Started) <= now;
      return {false, now, startedEnded ? static_cast<int>(ExitCode(Started)) : 0};
    }
    if (EndOf(Started) <= now + OwnerWaitMs) {
      return {false, std::max(now, EndOf(Started)), static_cast<int>(ExitCode(Started))};
    }
    return {false, now + OwnerWaitMs, 0};
  }

  const Scenario& scenario_;
  std::vector<std::size_t> recorded_;
  std::vector<int> recordedOwners_;
  std::vector<std::int64_t> takenAt_;
  std::vector<Held> held_;
  std::vector<int> unopened_;
  int nextOrder_ = 0;
  bool missed_ = false;
};

// --- Reading a scenario from bytes --------------------------------------

class Bytes {
 public:
  Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  unsigned Next() { return at_ < size_ ? data_[at_++] : 0U; }
  unsigned Below(unsigned bound) { return Next() % bound; }
  bool OneIn(unsigned odds) { return Below(odds) == 0; }

  // A time after `from` and at most about `span` later, never on a poll.
  std::int64_t After(std::int64_t from, std::int64_t span) {
    const auto wide = static_cast<std::int64_t>((Next() << 8U) | Next());
    std::int64_t time = from + 1 + wide % std::max<std::int64_t>(span, 1);
    if (time % PollMs == 0) {
      ++time;
    }
    return time;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

constexpr DWORD ExitCodes[] = {0, 1, 7, 1602, 1603, 1641, 3010};
constexpr std::size_t MostProcesses = 6;
constexpr std::size_t MostWindows = 4;
constexpr std::int64_t LongestSpanMs = 20000;
constexpr std::int64_t LongestSetBackMs = 10LL * 60 * 1000;

DWORD PickExitCode(Bytes* bytes) {
  return ExitCodes[bytes->Below(sizeof ExitCodes / sizeof ExitCodes[0])];
}

std::int64_t PickEnd(Bytes* bytes, std::int64_t start, std::int64_t parentEnd) {
  switch (bytes->Below(8)) {
    case 0:
      return Never;
    case 1:
      // With its parent, in the same clock tick.
      if (parentEnd != Never && parentEnd > start) {
        return parentEnd;
      }
      break;
    default:
      break;
  }
  return bytes->After(start, LongestSpanMs);
}

ProcessPlan PickProcess(Bytes* bytes, const Scenario& scenario) {
  ProcessPlan plan;
  const std::size_t index = scenario.processes.size();
  plan.parent = static_cast<int>(bytes->Below(static_cast<unsigned>(index) + 1)) - 1;
  const ProcessPlan* parent =
      plan.parent == StartedInstaller ? nullptr : &scenario.processes[static_cast<std::size_t>(plan.parent)];
  const std::int64_t parentStart = parent != nullptr ? parent->startsAtMs : 0;
  const std::int64_t parentEnd = parent != nullptr ? parent->endsAtMs : scenario.installerEndsAtMs;
  // How long the parent runs, as far as a child's start goes.
  const std::int64_t parentSpan =
      parentEnd == Never ? LongestSpanMs : std::min(LongestSpanMs, parentEnd - parentStart);
  const unsigned start = bytes->Below(8);
  if (start == 0) {
    // An older process that names the parent's id: it had it from an
    // earlier holder.
    plan.startsAtMs = parentStart - bytes->After(0, 5000);
  } else if (start == 1 || parentSpan < 2) {
    plan.startsAtMs = parentStart;
  } else {
    plan.startsAtMs = std::min(bytes->After(parentStart, parentSpan - 1), parentStart + parentSpan - 1);
  }
  plan.endsAtMs = PickEnd(bytes, plan.startsAtMs, parentEnd);
  plan.exitCode = PickExitCode(bytes);
  plan.place = static_cast<Place>(bytes->Below(5));
  plan.refusesToOpen = bytes->OneIn(8);
  const unsigned fate = bytes->Below(8);
  plan.idFate = fate == 0 ? IdFate::TakenAfterTheLook : fate == 1 ? IdFate::TakenInTheLooksTick : IdFate::Own;
  plan.leavesTheJob = bytes->OneIn(8);
  plan.otherForm = bytes->OneIn(2);
  plan.timesUnreadable = bytes->OneIn(16);
  plan.programHiddenForMs = bytes->OneIn(4) ? bytes->After(0, 1500) : 0;
  return plan;
}

void PickWindow(Bytes* bytes, Scenario* scenario) {
  WindowPlan window;
  const unsigned title = bytes->Below(4);
  window.title = title == 2 ? Title::Near : title == 3 ? Title::Other : Title::Exact;
  window.owner = static_cast<int>(bytes->Below(static_cast<unsigned>(scenario->processes.size()) + 2)) - 2;
  std::int64_t ownerStart = 0;
  std::int64_t ownerEnd = Never;
  if (window.owner == Stranger) {
    // Another program's: shown before the start, or at any time.
    ownerStart = bytes->OneIn(2) ? -1000 : 0;
  } else if (window.owner == StartedInstaller) {
    ownerEnd = scenario->installerEndsAtMs;
  } else {
    const ProcessPlan& owner = scenario->processes[static_cast<std::size_t>(window.owner)];
    ownerStart = owner.startsAtMs;
    ownerEnd = owner.endsAtMs;
  }
  // A window lives while its owner does.
  if (ownerEnd != Never && ownerEnd - ownerStart < 3) {
    return;
  }
  const std::int64_t room = ownerEnd == Never ? LongestSpanMs : ownerEnd - ownerStart - 2;
  window.shownAtMs = std::min(bytes->After(ownerStart, room), ownerEnd == Never ? Never : ownerEnd - 2);
  window.goneAtMs = ownerEnd == Never && bytes->OneIn(4)
                        ? Never
                        : std::min(bytes->After(window.shownAtMs, LongestSpanMs),
                                   ownerEnd == Never ? Never : ownerEnd);
  scenario->windows.push_back(window);
}

}  // namespace

Scenario DecodeScenario(const std::uint8_t* data, std::size_t size) {
  Bytes bytes(data, size);
  Scenario scenario;
  const unsigned start = bytes.Below(6);
  scenario.start = start <= 2 ? Start::InJob
                   : start == 3 ? Start::WithoutJob
                   : start == 4 ? Start::Elevated
                                : Start::OtherAccount;
  const unsigned temporary = bytes.Below(8);
  scenario.temporaryFolder = temporary == 6   ? TemporaryFolderKind::DriveRoot
                             : temporary == 7 ? TemporaryFolderKind::Profile
                                              : TemporaryFolderKind::Ordinary;
  const unsigned form = bytes.Below(4);
  scenario.pathForm = form == 2 ? PathForm::Verbatim : form == 3 ? PathForm::Mapped : PathForm::Plain;
  scenario.listsFail = bytes.OneIn(16);
  scenario.membershipUnanswered = bytes.OneIn(2);
  scenario.clockLagMs = bytes.OneIn(2) ? 0 : bytes.Below(60);
  const bool setBack = bytes.OneIn(4);
  const unsigned setBackPolls = bytes.Below(8);
  const std::int64_t setBackBy = 1 + bytes.After(0, LongestSetBackMs);
  scenario.installerEndsAtMs = bytes.OneIn(32) ? Never : bytes.After(0, LongestSpanMs);
  scenario.installerExitCode = PickExitCode(&bytes);

  const std::size_t processes = bytes.Below(MostProcesses + 1);
  for (std::size_t index = 0; index < processes; ++index) {
    scenario.processes.push_back(PickProcess(&bytes, scenario));
  }
  // Set back at a poll after every process has started: a look's reading
  // is then all it moves, and no two ends seen at one check lie on either
  // side of it.
  if (setBack) {
    std::int64_t lastStart = 0;
    for (const ProcessPlan& plan : scenario.processes) {
      lastStart = std::max(lastStart, plan.startsAtMs);
    }
    scenario.clockSetBackAtMs = (lastStart / PollMs + 1 + setBackPolls) * PollMs;
    scenario.clockSetBackByMs = setBackBy;
  }
  const std::size_t windows = bytes.Below(MostWindows + 1);
  for (std::size_t index = 0; index < windows; ++index) {
    PickWindow(&bytes, &scenario);
  }
  return scenario;
}

Outcome ModelOutcome(const Scenario& scenario) { return Model(scenario).Run(); }

namespace {

constexpr char ProfileFolder[] = R"(C:\Users\user\)";

std::string TemporaryFolderOf(TemporaryFolderKind kind) {
  switch (kind) {
    case TemporaryFolderKind::DriveRoot:
      return R"(C:\)";
    case TemporaryFolderKind::Profile:
      return ProfileFolder;
    case TemporaryFolderKind::Ordinary:
      break;
  }
  return R"(C:\Users\user\AppData\Local\Temp\)";
}

// The launcher's folder as each form names it, and in the form's other
// name (the share's, or with or without the verbatim prefix).
std::string FolderOf(PathForm form, bool otherName) {
  constexpr const char* Names[][2] = {
      {R"(D:\)", R"(\\?\D:\)"},
      {R"(\\?\D:\)", R"(D:\)"},
      {R"(Z:\Sorvel\)", R"(\\fs1\media\Sorvel\)"},
  };
  return Names[static_cast<std::size_t>(form)][otherName ? 1 : 0];
}

std::string ProgramOf(const Scenario& scenario, const ProcessPlan& plan, std::size_t index) {
  switch (plan.place) {
    case Place::InstallerFolder:
      return FolderOf(scenario.pathForm, plan.otherForm) + R"(English\engine.exe)";
    case Place::WindowsInstaller:
      return R"(C:\Windows\System32\msiexec.exe)";
    case Place::Elsewhere:
      // Under the profile for a per-user install, where a temporary folder
      // at the profile would take it in.
      return scenario.temporaryFolder == TemporaryFolderKind::Profile
                 ? std::string(ProfileFolder) + R"(AppData\Local\Programs\Sorvel\sorvel.exe)"
                 : R"(C:\Program Files\Sorvel\sorvel.exe)";
    case Place::TemporaryFolder:
    case Place::Unreadable:
      break;
  }
  return TemporaryFolderOf(scenario.temporaryFolder) + "is-" + std::to_string(index) + R"(.tmp\setup.tmp)";
}

constexpr const char* TitleText(Title title) {
  return title == Title::Exact ? "Sorvel 3.0 Setup"
                               : title == Title::Near ? "Sorvel 3.0 Setup " : "Sorvel 3.0";
}

DWORD OwnerId(int owner) {
  return owner == Stranger ? fake::StrangerProcessId
                           : owner == StartedInstaller ? 0 : FirstProcessId + static_cast<DWORD>(owner);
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

void Arrange(const Scenario& scenario) {
  fake::Reset();
  fake::State& state = fake::Current();
  const std::string launcherFolder = FolderOf(scenario.pathForm, false);
  state.modulePath = launcherFolder + "setup.exe";
  state.files = {launcherFolder + R"(English\setup.exe)"};
  state.remoteDrives = {'Z'};
  state.driveShares = {{'Z', R"(\\fs1\media)"}};
  state.temporaryFolder = TemporaryFolderOf(scenario.temporaryFolder);
  state.clockLimitMs = RunLimitMs;
  state.installerRunsForMs = scenario.installerEndsAtMs;
  state.installerExitCode = scenario.installerExitCode;
  ArrangeStart(scenario, &state);
  state.jobListFails = scenario.listsFail;
  state.snapshotFails = scenario.listsFail;
  state.jobMembershipUnanswered = scenario.membershipUnanswered;
  state.systemClockLagsMs = scenario.clockLagMs;
  state.wallClockSetBackAtMs = scenario.clockSetBackAtMs;
  state.wallClockSetBackByMs = scenario.clockSetBackByMs;
  // A stranger that took a listed id runs what looks like an installer's
  // copy: taken for the installer's, it would hold the launcher for ever.
  state.strangerProgram = R"(C:\Users\user\AppData\Local\Temp\other\setup.exe)";
  for (std::size_t index = 0; index < scenario.processes.size(); ++index) {
    const ProcessPlan& plan = scenario.processes[index];
    const DWORD id = FirstProcessId + static_cast<DWORD>(index);
    fake::OtherProcess process = fake::ProcessOf(
        plan.startsAtMs, plan.endsAtMs, plan.exitCode,
        plan.parent == StartedInstaller ? 0 : FirstProcessId + static_cast<DWORD>(plan.parent));
    process.program = ProgramOf(scenario, plan, index);
    process.programUnreadable = plan.place == Place::Unreadable;
    process.programHiddenForMs = plan.programHiddenForMs;
    process.leavesTheJob = plan.leavesTheJob;
    state.otherProcesses[id] = process;
    if (plan.refusesToOpen || scenario.start == Start::OtherAccount) {
      state.processesDenyingAccess.insert(id);
    }
    if (plan.timesUnreadable) {
      state.processTimesFailFor.insert(id);
    }
    if (plan.idFate == IdFate::TakenAfterTheLook) {
      state.idsTakenBeforeOpen.insert(id);
    } else if (plan.idFate == IdFate::TakenInTheLooksTick) {
      state.idsTakenInTheSameTick.insert(id);
    }
  }
  for (const WindowPlan& plan : scenario.windows) {
    fake::Window window = fake::TitledWindow(TitleText(plan.title), plan.shownAtMs, plan.goneAtMs);
    window.ownerProcessId = OwnerId(plan.owner);
    state.windows.push_back(window);
  }
}

const char* PlaceName(Place place) {
  constexpr const char* Names[] = {"installer-folder", "temporary-folder", "msiexec", "elsewhere",
                                   "unreadable"};
  return Names[static_cast<std::size_t>(place)];
}

const char* StartName(Start start) {
  constexpr const char* Names[] = {"in a job", "no job", "elevated", "elevated under another account"};
  return Names[static_cast<std::size_t>(start)];
}

const char* TemporaryFolderName(TemporaryFolderKind kind) {
  constexpr const char* Names[] = {"temp ordinary", "temp at a drive root", "temp at the profile"};
  return Names[static_cast<std::size_t>(kind)];
}

const char* PathFormName(PathForm form) {
  constexpr const char* Names[] = {"plain path", "verbatim path", "mapped drive"};
  return Names[static_cast<std::size_t>(form)];
}

std::string Time(std::int64_t ms) { return ms == Never ? "never" : std::to_string(ms); }

}  // namespace

Outcome RunScenario(const Scenario& scenario, std::size_t* handlesLeft) {
  Arrange(scenario);
  Outcome outcome;
  try {
    outcome.status = RunSetupLauncher();
  } catch (const std::runtime_error&) {
    outcome.hangs = true;
  }
  outcome.endsAtMs = fake::Current().clockMs;
  *handlesLeft = fake::Current().openHandles.size();
  return outcome;
}

std::string Describe(const Scenario& scenario) {
  std::ostringstream out;
  out << "installer ends " << Time(scenario.installerEndsAtMs) << " with "
      << scenario.installerExitCode << ", " << StartName(scenario.start) << ", "
      << TemporaryFolderName(scenario.temporaryFolder) << ", " << PathFormName(scenario.pathForm)
      << (scenario.listsFail ? ", lists fail" : "")
      << (scenario.membershipUnanswered ? ", membership unanswered" : "") << ", clock lags "
      << scenario.clockLagMs;
  if (scenario.clockSetBackAtMs != Never) {
    out << ", set back " << scenario.clockSetBackByMs << " at " << scenario.clockSetBackAtMs;
  }
  out << ";";
  for (std::size_t index = 0; index < scenario.processes.size(); ++index) {
    const ProcessPlan& plan = scenario.processes[index];
    out << " p" << index << "{parent " << plan.parent << ", " << Time(plan.startsAtMs) << ".."
        << Time(plan.endsAtMs) << ", code " << plan.exitCode << ", " << PlaceName(plan.place)
        << (plan.otherForm ? " (other form)" : "") << (plan.refusesToOpen ? ", refuses" : "")
        << (plan.idFate == IdFate::TakenAfterTheLook ? ", id taken" : "")
        << (plan.idFate == IdFate::TakenInTheLooksTick ? ", id taken in the tick" : "")
        << (plan.leavesTheJob ? ", leaves the job" : "")
        << (plan.timesUnreadable ? ", times unreadable" : "");
    if (plan.programHiddenForMs != 0) {
      out << ", named after " << plan.programHiddenForMs;
    }
    out << "}";
  }
  for (const WindowPlan& plan : scenario.windows) {
    out << " w{" << TitleText(plan.title) << "|, owner " << plan.owner << ", "
        << Time(plan.shownAtMs) << ".." << Time(plan.goneAtMs) << "}";
  }
  return out.str();
}

}  // namespace watch
