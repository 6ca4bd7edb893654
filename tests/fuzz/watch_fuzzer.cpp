// Generated installer timelines (a tree of processes with their programs'
// folders, lives and codes, ids handed out again to strangers and within
// the tree, processes that refuse to be opened, many at once, or leave the
// job; windows titled exactly, nearly or otherwise, the installer's and
// another program's; a job that can't be had, looks that fail; a clock that
// lags, steps back or forward, wraps or misdates; paths in every form and
// near their buffers' bounds) through the launcher's whole run against the
// fake, judged by a model of the promises in docs/launcher.md: woken at its
// polls alone, the run ends when the promises say and not a poll later;
// woken at events too, no later than that and no sooner than what it waits
// for ends; with a status they allow, letting go of every handle it opened.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "tests/fuzz/watch_scenario.h"

namespace {

// One run of the scenario, woken as `wakes` says, judged by the model of
// the world that run made.
void Judge(const watch::Scenario& scenario, watch::Wakes wakes) {
  std::size_t handlesLeft = 0;
  watch::Happened happened;
  const watch::Outcome run = watch::RunScenario(scenario, &handlesLeft, &happened, wakes);
  const watch::Outcome expected = watch::ModelOutcome(scenario, happened);
  const bool atEvents = wakes == watch::Wakes::AtEvents;
  const bool agrees = atEvents ? watch::AgreesAtEvents(expected, run) : watch::Agrees(expected, run);
  if (!agrees || (!run.hangs && handlesLeft != 0)) {
    (void)std::fprintf(
        stderr, "%s\nwoken %s\nexpected: %s at %lld (from %lld) with %d\nthe run:  %s at %lld with %d, %zu handles left\n",
        watch::Describe(scenario).c_str(), atEvents ? "at events" : "at polls only",
        expected.hangs ? "hung" : "ended", static_cast<long long>(expected.endsAtMs),
        static_cast<long long>(expected.earliestMs), expected.status, run.hangs ? "hung" : "ended",
        static_cast<long long>(run.endsAtMs), run.status, handlesLeft);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const watch::Scenario scenario = watch::DecodeScenario(data, size);
  Judge(scenario, watch::Wakes::AtPollsOnly);
  Judge(scenario, watch::Wakes::AtEvents);
  return 0;
}
