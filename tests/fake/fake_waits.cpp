// The fake's waits: a wait returns at the first of its handles' signals, or
// at its time-out, in virtual time. A process handle is signalled at its
// process's end; a job's completion port while one of the job's messages
// waits in it; the thread's queue while a window event waits for a hook.
#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <stdexcept>
#include <tuple>
#include <utility>
#include <vector>

#include "tests/fake/fake_world.h"

namespace fake {
namespace {

constexpr std::uintptr_t FirstPortHandle = 0xA000;
constexpr std::uintptr_t FirstHookHandle = 0xB000;
constexpr DWORD ErrorInvalidHandle = 6;
constexpr DWORD WineventIncontext = 0x0004;

struct JobMessage {
  std::int64_t atMs;
  DWORD kind;
  DWORD id;
};

// A completion port of the launcher's: the job tied to it, from when, and
// the messages taken from it, each by its time, kind and process.
struct Port {
  HANDLE job = nullptr;
  std::int64_t tiedAtMs = Never;
  std::set<std::tuple<std::int64_t, DWORD, DWORD>> taken;
};

std::map<HANDLE, Port>& Ports() {
  static std::map<HANDLE, Port> ports;
  return ports;
}

struct Hook {
  DWORD eventMin = 0;
  DWORD eventMax = 0;
  DWORD processId = 0;
  WINEVENTPROC proc = nullptr;
  std::int64_t hookedAtMs = 0;
  // The events handed over already, by window and kind.
  std::set<std::pair<std::size_t, DWORD>> handedOver;
};

std::map<HWINEVENTHOOK, Hook>& Hooks() {
  static std::map<HWINEVENTHOOK, Hook> hooks;
  return hooks;
}

// Everything the job posts from the tie on, in order: a member's start and
// end, and each time no member runs any more; less the kinds dropped.
std::vector<JobMessage> MessagesOf(const Port& port) {
  std::vector<JobMessage> messages;
  if (port.job == nullptr) {
    return messages;
  }
  // Starts before ends at one instant: a hand-over keeps the job busy.
  std::vector<std::tuple<std::int64_t, int, DWORD>> changes;
  for (const JobMember& member : JobMembers(port.job)) {
    changes.emplace_back(member.startsAtMs, 0, member.id);
    if (member.endsAtMs != Never) {
      changes.emplace_back(member.endsAtMs, 1, member.id);
    }
  }
  std::sort(changes.begin(), changes.end());
  int active = 0;
  for (const auto& [atMs, ends, id] : changes) {
    active += ends != 0 ? -1 : 1;
    if (atMs < port.tiedAtMs) {
      continue;
    }
    const std::int64_t arrivesAtMs = atMs + Current().jobMessagesLateByMs;
    messages.push_back(
        {arrivesAtMs, ends != 0 ? JOB_OBJECT_MSG_EXIT_PROCESS : JOB_OBJECT_MSG_NEW_PROCESS, id});
    if (active == 0) {
      messages.push_back({arrivesAtMs, JOB_OBJECT_MSG_ACTIVE_PROCESS_ZERO, 0});
    }
  }
  const auto& lost = Current().jobMessagesLost;
  messages.erase(std::remove_if(messages.begin(), messages.end(),
                                [&lost](const JobMessage& message) { return lost.count(message.kind) != 0; }),
                 messages.end());
  return messages;
}

// The port's first message not taken yet, at whatever time it comes.
bool NextMessage(const Port& port, JobMessage* next) {
  const std::vector<JobMessage> messages = MessagesOf(port);
  const auto found = std::find_if(messages.begin(), messages.end(), [&port](const JobMessage& message) {
    return port.taken.count({message.atMs, message.kind, message.id}) == 0;
  });
  if (found == messages.end()) {
    return false;
  }
  *next = *found;
  return true;
}

// A window event that may reach a hook.
struct WindowEvent {
  std::size_t window = 0;
  DWORD kind = 0;
  std::int64_t atMs = Never;
};

// When `window` has the event `kind` (Never: not at all).
std::int64_t WindowEventAt(std::size_t window, DWORD kind) {
  const Window& shown = Current().windows[window];
  if (kind == EVENT_OBJECT_DESTROY) {
    return shown.goneAtMs;
  }
  return shown.hiddenAtMs < shown.goneAtMs ? shown.hiddenAtMs : Never;
}

// The first window event (a destruction or a hiding) a hook has not been
// handed yet; false for none.
bool NextWindowEvent(const Hook& hook, WindowEvent* next) {
  const State& state = Current();
  if (!state.windowEventsDelivered) {
    return false;
  }
  bool found = false;
  for (std::size_t window = 0; window < state.windows.size(); ++window) {
    if (hook.processId != 0 && WindowOwnerId(window) != hook.processId) {
      continue;
    }
    for (const DWORD kind : {EVENT_OBJECT_DESTROY, EVENT_OBJECT_HIDE}) {
      const std::int64_t atMs = WindowEventAt(window, kind);
      if (kind < hook.eventMin || kind > hook.eventMax || state.windowEventsLost.count(kind) != 0 ||
          atMs == Never || atMs < hook.hookedAtMs || hook.handedOver.count({window, kind}) != 0) {
        continue;
      }
      if (!found || atMs < next->atMs) {
        *next = {window, kind, atMs};
        found = true;
      }
    }
  }
  return found;
}

// When `handle` is signalled (Never: not before the end of time); false
// for a handle that can't be waited on.
bool SignalAt(HANDLE handle, std::int64_t* atMs) {
  const auto port = Ports().find(handle);
  if (port != Ports().end()) {
    JobMessage next = {};
    *atMs = Current().openHandles.count(handle) != 0 && NextMessage(port->second, &next) ? next.atMs : Never;
    return Current().openHandles.count(handle) != 0;
  }
  return ProcessEndOf(handle, atMs);
}

std::int64_t NextInputAt() {
  std::int64_t first = Never;
  for (const auto& [handle, hook] : Hooks()) {
    WindowEvent next;
    if (NextWindowEvent(hook, &next)) {
      first = std::min(first, next.atMs);
    }
  }
  return first;
}

// Moves the virtual clock on to `atMs`, as a wait that blocks does.
void PassTimeTo(std::int64_t atMs) {
  State& state = Current();
  if (atMs <= state.clockMs) {
    return;
  }
  state.clockMs = atMs;
  state.ticksIntoMs = 0;
  if (state.clockMs > state.clockLimitMs) {
    throw std::runtime_error("the launcher kept waiting past the test's time limit");
  }
}

std::int64_t& LastWaitAtMs() {
  static std::int64_t atMs = -1;
  return atMs;
}

std::size_t& WaitsAtOneInstant() {
  static std::size_t waits = 0;
  return waits;
}

}  // namespace

void ResetWaits() {
  Ports().clear();
  Hooks().clear();
  LastWaitAtMs() = -1;
  WaitsAtOneInstant() = 0;
}

bool AssociateJobPort(HANDLE job, HANDLE port) {
  const auto found = Ports().find(port);
  if (found == Ports().end() || !IsOpenJob(job) || Current().openHandles.count(port) == 0) {
    return false;
  }
  found->second.job = job;
  found->second.tiedAtMs = Current().clockMs;
  return true;
}

}  // namespace fake

using fake::Current;

DWORD WINAPI GetTickCount() {
  fake::RecordCall("GetTickCount");
  return Current().tickCountAtZero + static_cast<DWORD>(Current().clockMs);
}

HANDLE WINAPI CreateIoCompletionPort(HANDLE file, HANDLE existingPort, ULONG_PTR /*key*/,
                                     DWORD /*concurrentThreads*/) {
  fake::RecordCall("CreateIoCompletionPort");
  if (file != INVALID_HANDLE_VALUE || existingPort != nullptr) {
    throw std::logic_error("the launcher makes a port of its own, for no file");
  }
  // NOLINTNEXTLINE(performance-no-int-to-ptr): the fake mints handles from numbers.
  auto* port = reinterpret_cast<HANDLE>(fake::FirstPortHandle + fake::Ports().size());
  fake::Ports()[port] = {};
  Current().openHandles.insert(port);
  return port;
}

BOOL WINAPI GetQueuedCompletionStatus(HANDLE port, LPDWORD bytes, ULONG_PTR* key,
                                      LPOVERLAPPED* overlapped, DWORD milliseconds) {
  fake::RecordCall("GetQueuedCompletionStatus");
  auto& state = Current();
  *overlapped = nullptr;
  const auto found = fake::Ports().find(port);
  if (found == fake::Ports().end() || state.openHandles.count(port) == 0) {
    state.lastError = fake::ErrorInvalidHandle;
    return FALSE;
  }
  fake::JobMessage next = {};
  if (!fake::NextMessage(found->second, &next) || next.atMs - state.clockMs > std::int64_t{milliseconds}) {
    fake::PassTimeTo(state.clockMs + milliseconds);
    state.lastError = WAIT_TIMEOUT;
    return FALSE;
  }
  fake::PassTimeTo(next.atMs);
  found->second.taken.insert({next.atMs, next.kind, next.id});
  state.jobMessagesTaken.push_back(next.kind);
  *bytes = next.kind;
  *key = 0;
  // NOLINTNEXTLINE(performance-no-int-to-ptr): a job's message carries a process id here.
  *overlapped = reinterpret_cast<LPOVERLAPPED>(static_cast<std::uintptr_t>(next.id));
  return TRUE;
}

HWINEVENTHOOK WINAPI SetWinEventHook(DWORD eventMin, DWORD eventMax, HMODULE /*module*/,
                                     WINEVENTPROC proc, DWORD processId, DWORD /*threadId*/,
                                     DWORD flags) {
  fake::RecordCall("SetWinEventHook");
  if ((flags & fake::WineventIncontext) != 0) {
    throw std::logic_error("no code of the launcher's may run in another process");
  }
  // NOLINTNEXTLINE(performance-no-int-to-ptr): the fake mints handles from numbers.
  auto* hook = reinterpret_cast<HWINEVENTHOOK>(fake::FirstHookHandle + fake::Hooks().size());
  fake::Hooks()[hook] = {eventMin, eventMax, processId, proc, Current().clockMs, {}};
  return hook;
}

BOOL WINAPI UnhookWinEvent(HWINEVENTHOOK hook) {
  fake::RecordCall("UnhookWinEvent");
  return fake::Hooks().erase(hook) != 0 ? TRUE : FALSE;
}

// Hands each hook the window events that have come, as taking the thread's
// messages does; the launcher has no window, so no message is left.
BOOL WINAPI PeekMessageW(MSG* /*message*/, HWND /*window*/, UINT /*filterMin*/, UINT /*filterMax*/,
                         UINT /*remove*/) {
  fake::RecordCall("PeekMessageW");
  for (auto& [handle, hook] : fake::Hooks()) {
    fake::WindowEvent next;
    while (fake::NextWindowEvent(hook, &next) && next.atMs <= Current().clockMs) {
      hook.handedOver.insert({next.window, next.kind});
      ++Current().windowEventsHandedOver;
      hook.proc(handle, next.kind, fake::WindowAt(next.window), OBJID_WINDOW, CHILDID_SELF, 0,
                static_cast<DWORD>(next.atMs));
    }
  }
  return FALSE;
}

LRESULT WINAPI DispatchMessageW(const MSG* /*message*/) {
  fake::RecordCall("DispatchMessageW");
  return 0;
}

DWORD WINAPI MsgWaitForMultipleObjectsEx(DWORD count, const HANDLE* handles, DWORD milliseconds,
                                         DWORD wakeMask, DWORD /*flags*/) {
  fake::RecordCall("MsgWaitForMultipleObjectsEx");
  auto& state = Current();
  // A launcher that keeps waking at one instant spins.
  constexpr std::size_t MostWaitsAtOneInstant = 10000;
  auto& lastWaitAtMs = fake::LastWaitAtMs();
  auto& waitsAtOneInstant = fake::WaitsAtOneInstant();
  waitsAtOneInstant = state.clockMs == lastWaitAtMs ? waitsAtOneInstant + 1 : 0;
  lastWaitAtMs = state.clockMs;
  if (waitsAtOneInstant > MostWaitsAtOneInstant) {
    throw std::runtime_error("the launcher keeps waking at one instant");
  }
  state.waits.push_back(milliseconds);
  state.waitHandleCounts.push_back(count);
  if (count > MAXIMUM_WAIT_OBJECTS - 1) {
    throw std::logic_error("a wait that also takes messages holds at most 63 handles");
  }
  if (state.waitFails || state.clockMs >= state.waitsFailFromMs) {
    state.lastError = fake::ErrorInvalidHandle;
    return WAIT_FAILED;
  }
  if (state.waitsSeeNoEvent) {
    fake::PassTimeTo(state.clockMs + milliseconds);
    milliseconds = 0;
  }
  // The first signal, handles before input, the lowest index first; one
  // that has come already counts as now.
  std::int64_t first = fake::Never;
  DWORD which = WAIT_TIMEOUT;
  for (DWORD index = 0; index < count; ++index) {
    std::int64_t atMs = fake::Never;
    if (!fake::SignalAt(handles[index], &atMs)) {  // NOLINT(cppcoreguidelines-pro-bounds-pointer-arithmetic)
      state.lastError = fake::ErrorInvalidHandle;
      return WAIT_FAILED;
    }
    atMs = std::max(atMs, state.clockMs);
    if (atMs < first) {
      first = atMs;
      which = WAIT_OBJECT_0 + index;
    }
  }
  if ((wakeMask & QS_ALLINPUT) != 0 && !state.waitsSeeNoEvent) {
    const std::int64_t inputAt = std::max(fake::NextInputAt(), state.clockMs);
    if (inputAt < first) {
      first = inputAt;
      which = WAIT_OBJECT_0 + count;
    }
  }
  if (first == fake::Never || first - state.clockMs > std::int64_t{milliseconds}) {
    fake::PassTimeTo(state.clockMs + milliseconds);
    return WAIT_TIMEOUT;
  }
  fake::PassTimeTo(first);
  return which;
}
