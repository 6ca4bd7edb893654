#include "tests/fuzz/watch_scenario.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>

#include "launcher/setup_launcher.h"
#include "tests/fake/fake_windows.h"

namespace watch {
namespace {

// --- The rules, as docs/launcher.md gives them ---------------------------
// Windows are looked at and processes judged every 200 ms. While no window
// has come: the job's list at every poll, or without a job a snapshot once
// a second and at every poll once all that are waited for have ended. The
// launcher looks a second more while others of the tree run, and 45 s more
// for a window where a process was out of sight or nothing can be followed.
// Once a window has gone, its owner gets 10 s to end.
constexpr std::int64_t PollMs = 200;
constexpr int SettlePolls = 1000 / PollMs;
constexpr int GracePolls = 45000 / PollMs;
constexpr int SnapshotPolls = 1000 / PollMs;
constexpr std::int64_t OwnerWaitMs = 10000;
constexpr int Started = StartedInstaller;

constexpr DWORD FirstProcessId = 5000;
constexpr char InstallerPath[] = R"(D:\English\setup.exe)";

bool WaitedFor(Place place) {
  return place == Place::InstallerFolder || place == Place::TemporaryFolder ||
         place == Place::WindowsInstaller;
}

// A process the launcher holds: its index (Started for the installer) and
// the order in which it was found.
struct Held {
  int index;
  bool waitedFor;
  int order;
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
    held_.push_back({Started, true, nextOrder_++});
    bool following = true;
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
        const bool ended = WaitedForEnded(now, &othersRun);
        bool found = false;
        const bool look = Job() || ended || ++pollsSinceSnapshot >= SnapshotPolls;
        if (look) {
          pollsSinceSnapshot = 0;
          if (scenario_.listsFail) {
            following = false;
          } else {
            found = Job() ? ListJob(now, &othersRun) : Snapshot(now, &othersRun);
          }
        }
        if (following) {
          if (!ended || found) {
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
  [[nodiscard]] bool Job() const { return !scenario_.jobRefused; }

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

  bool WaitedForEnded(std::int64_t now, bool* othersRun) const {
    bool ended = true;
    for (const Held& each : held_) {
      const bool running = EndOf(each.index) > now;
      ended = ended && !(running && each.waitedFor);
      *othersRun = *othersRun || (running && !each.waitedFor);
    }
    return ended;
  }

  // What the launcher makes of a process a look names at `now`: out of
  // sight when it refuses to be opened; gone when its id passed to a
  // stranger, the process having ended (in a job that can't say who its
  // members are, the stranger is asked about again at the next look, till
  // when it may be one to wait for); asked about again, where the job can't
  // say, when it seems to have started after the look by the look's lagging
  // clock; else held. Returns whether it is, or may be, one to wait for;
  // `unsure` tells the latter.
  bool Take(int index, std::int64_t now, bool inJob, bool* othersRun) {
    const ProcessPlan& plan = Plan(index);
    const std::int64_t lookedAt = now - scenario_.clockLagMs;
    if (plan.refusesToOpen) {
      missed_ = true;
      return false;
    }
    if (plan.idFate != IdFate::Own) {
      takenAt_[static_cast<std::size_t>(index)] = now;
      return inJob && scenario_.membershipUnanswered;
    }
    if (plan.startsAtMs >= lookedAt && (!inJob || scenario_.membershipUnanswered)) {
      return inJob;
    }
    const bool waitedFor = WaitedFor(plan.place);
    held_.push_back({index, waitedFor, nextOrder_++});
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

  // The job lists its running members in the order they joined.
  bool ListJob(std::int64_t now, bool* othersRun) {
    std::vector<int> members;
    for (int index = 0; index < static_cast<int>(scenario_.processes.size()); ++index) {
      if (Alive(index, now) && InJob(index)) {
        members.push_back(index);
      }
    }
    std::stable_sort(members.begin(), members.end(),
                     [this](int first, int second) { return StartOf(first) < StartOf(second); });
    bool found = false;
    for (const int index : members) {
      if (!IsHeld(index) && Take(index, now, true, othersRun)) {
        found = true;
      }
    }
    return found;
  }

  // A snapshot lists the running processes, a child before its parent (as
  // this system does); a process is taken when its parent is held and it
  // started after its parent.
  bool Snapshot(std::int64_t now, bool* othersRun) {
    bool found = false;
    for (int index = static_cast<int>(scenario_.processes.size()) - 1; index >= 0; --index) {
      const ProcessPlan& plan = Plan(index);
      if (!Alive(index, now) || IsHeld(index) || !IsHeld(plan.parent)) {
        continue;
      }
      if (!plan.refusesToOpen && plan.idFate == IdFate::Own &&
          plan.startsAtMs < StartOf(plan.parent)) {
        continue;
      }
      if (Take(index, now, false, othersRun)) {
        found = true;
      }
    }
    return found;
  }

  // The waited-for process that ended last; of two in the same tick, the
  // later started, then the later found.
  [[nodiscard]] int LastEnded() const {
    const Held* last = nullptr;
    for (const Held& each : held_) {
      if (!each.waitedFor) {
        continue;
      }
      if (last == nullptr || EndOf(each.index) > EndOf(last->index) ||
          (EndOf(each.index) == EndOf(last->index) &&
           (StartOf(each.index) > StartOf(last->index) ||
            (StartOf(each.index) == StartOf(last->index) && each.order > last->order)))) {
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
    const bool ownerOpened =
        owner == Started || (owner != Stranger && !Plan(owner).refusesToOpen);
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

}  // namespace

Scenario DecodeScenario(const std::uint8_t* data, std::size_t size) {
  Bytes bytes(data, size);
  Scenario scenario;
  scenario.jobRefused = bytes.OneIn(3);
  scenario.listsFail = bytes.OneIn(16);
  scenario.membershipUnanswered = bytes.OneIn(2);
  scenario.clockLagMs = bytes.OneIn(2) ? 0 : bytes.Below(60);
  scenario.installerEndsAtMs = bytes.OneIn(32) ? Never : bytes.After(0, LongestSpanMs);
  scenario.installerExitCode = PickExitCode(&bytes);

  const std::size_t processes = bytes.Below(MostProcesses + 1);
  for (std::size_t index = 0; index < processes; ++index) {
    ProcessPlan plan;
    plan.parent = static_cast<int>(bytes.Below(static_cast<unsigned>(index) + 1)) - 1;
    const ProcessPlan* parent =
        plan.parent == StartedInstaller ? nullptr : &scenario.processes[static_cast<std::size_t>(plan.parent)];
    const std::int64_t parentStart = parent != nullptr ? parent->startsAtMs : 0;
    const std::int64_t parentEnd = parent != nullptr ? parent->endsAtMs : scenario.installerEndsAtMs;
    // How long the parent runs, as far as a child's start goes.
    const std::int64_t parentSpan =
        parentEnd == Never ? LongestSpanMs : std::min(LongestSpanMs, parentEnd - parentStart);
    const unsigned start = bytes.Below(8);
    if (start == 0) {
      // An older process that names the parent's id: it had it from an
      // earlier holder.
      plan.startsAtMs = parentStart - bytes.After(0, 5000);
    } else if (start == 1 || parentSpan < 2) {
      plan.startsAtMs = parentStart;
    } else {
      plan.startsAtMs = std::min(bytes.After(parentStart, parentSpan - 1), parentStart + parentSpan - 1);
    }
    plan.endsAtMs = PickEnd(&bytes, plan.startsAtMs, parentEnd);
    plan.exitCode = PickExitCode(&bytes);
    plan.place = static_cast<Place>(bytes.Below(5));
    plan.refusesToOpen = bytes.OneIn(8);
    const unsigned fate = bytes.Below(8);
    plan.idFate = fate == 0 ? IdFate::TakenAfterTheLook
                            : fate == 1 ? IdFate::TakenInTheLooksTick : IdFate::Own;
    plan.leavesTheJob = bytes.OneIn(8);
    scenario.processes.push_back(plan);
  }

  const std::size_t windows = bytes.Below(MostWindows + 1);
  for (std::size_t index = 0; index < windows; ++index) {
    WindowPlan window;
    const unsigned title = bytes.Below(4);
    window.title = title == 2 ? Title::Near : title == 3 ? Title::Other : Title::Exact;
    window.owner = static_cast<int>(bytes.Below(static_cast<unsigned>(processes) + 2)) - 2;
    std::int64_t ownerStart = 0;
    std::int64_t ownerEnd = Never;
    if (window.owner == Stranger) {
      // Another program's: shown before the start, or at any time.
      ownerStart = bytes.OneIn(2) ? -1000 : 0;
    } else if (window.owner == StartedInstaller) {
      ownerEnd = scenario.installerEndsAtMs;
    } else {
      const ProcessPlan& owner = scenario.processes[static_cast<std::size_t>(window.owner)];
      ownerStart = owner.startsAtMs;
      ownerEnd = owner.endsAtMs;
    }
    // A window lives while its owner does.
    if (ownerEnd != Never && ownerEnd - ownerStart < 3) {
      continue;
    }
    const std::int64_t room = ownerEnd == Never ? LongestSpanMs : ownerEnd - ownerStart - 2;
    window.shownAtMs = std::min(bytes.After(ownerStart, room), ownerEnd == Never ? Never : ownerEnd - 2);
    window.goneAtMs = ownerEnd == Never && bytes.OneIn(4)
                          ? Never
                          : std::min(bytes.After(window.shownAtMs, LongestSpanMs),
                                     ownerEnd == Never ? Never : ownerEnd);
    scenario.windows.push_back(window);
  }
  return scenario;
}

Outcome ModelOutcome(const Scenario& scenario) { return Model(scenario).Run(); }

namespace {

std::string ProgramAt(Place place, std::size_t index) {
  switch (place) {
    case Place::InstallerFolder:
      return R"(D:\English\engine.exe)";
    case Place::WindowsInstaller:
      return R"(C:\Windows\System32\msiexec.exe)";
    case Place::Elsewhere:
      return R"(C:\Program Files\Sorvel\sorvel.exe)";
    case Place::TemporaryFolder:
    case Place::Unreadable:
      break;
  }
  return fake::Current().temporaryFolder + "is-" + std::to_string(index) + R"(.tmp\setup.tmp)";
}

constexpr const char* TitleText(Title title) {
  return title == Title::Exact ? "Sorvel 3.0 Setup"
                               : title == Title::Near ? "Sorvel 3.0 Setup " : "Sorvel 3.0";
}

DWORD OwnerId(int owner) {
  return owner == Stranger ? fake::StrangerProcessId
                           : owner == StartedInstaller ? 0 : FirstProcessId + static_cast<DWORD>(owner);
}

void Arrange(const Scenario& scenario) {
  fake::Reset();
  fake::State& state = fake::Current();
  state.modulePath = R"(D:\setup.exe)";
  state.files = {InstallerPath};
  state.clockLimitMs = RunLimitMs;
  state.installerRunsForMs = scenario.installerEndsAtMs;
  state.installerExitCode = scenario.installerExitCode;
  state.jobAssignmentRefused = scenario.jobRefused;
  state.jobListFails = scenario.listsFail;
  state.snapshotFails = scenario.listsFail;
  state.jobMembershipUnanswered = scenario.membershipUnanswered;
  state.systemClockLagsMs = scenario.clockLagMs;
  // A stranger that took a listed id runs what looks like an installer's
  // copy: taken for the installer's, it would hold the launcher for ever.
  state.strangerProgram = state.temporaryFolder + R"(other\setup.exe)";
  for (std::size_t index = 0; index < scenario.processes.size(); ++index) {
    const ProcessPlan& plan = scenario.processes[index];
    const DWORD id = FirstProcessId + static_cast<DWORD>(index);
    fake::OtherProcess process = fake::ProcessOf(
        plan.startsAtMs, plan.endsAtMs, plan.exitCode,
        plan.parent == StartedInstaller ? 0 : FirstProcessId + static_cast<DWORD>(plan.parent));
    process.program = ProgramAt(plan.place, index);
    process.programUnreadable = plan.place == Place::Unreadable;
    process.leavesTheJob = plan.leavesTheJob;
    state.otherProcesses[id] = process;
    if (plan.refusesToOpen) {
      state.processesDenyingAccess.insert(id);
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
      << scenario.installerExitCode << (scenario.jobRefused ? ", no job" : ", in a job")
      << (scenario.listsFail ? ", lists fail" : "")
      << (scenario.membershipUnanswered ? ", membership unanswered" : "") << ", clock lags "
      << scenario.clockLagMs << ";";
  for (std::size_t index = 0; index < scenario.processes.size(); ++index) {
    const ProcessPlan& plan = scenario.processes[index];
    out << " p" << index << "{parent " << plan.parent << ", " << Time(plan.startsAtMs) << ".."
        << Time(plan.endsAtMs) << ", code " << plan.exitCode << ", " << PlaceName(plan.place)
        << (plan.refusesToOpen ? ", refuses" : "")
        << (plan.idFate == IdFate::TakenAfterTheLook ? ", id taken" : "")
        << (plan.idFate == IdFate::TakenInTheLooksTick ? ", id taken in the tick" : "")
        << (plan.leavesTheJob ? ", leaves the job" : "") << "}";
  }
  for (const WindowPlan& plan : scenario.windows) {
    out << " w{" << TitleText(plan.title) << "|, owner " << plan.owner << ", "
        << Time(plan.shownAtMs) << ".." << Time(plan.goneAtMs) << "}";
  }
  return out.str();
}

}  // namespace watch
