// Generated installer timelines (a tree of processes with their programs'
// folders, lives and codes, ids handed out again to strangers and within
// the tree, processes that refuse to be opened, many at once, or leave the
// job; windows titled exactly, nearly or otherwise, the installer's and
// another program's; a job that can't be had, looks that fail; a clock that
// lags, steps back or forward, wraps or misdates; paths in every form and
// near their buffers' bounds) through the launcher's whole run against the
// fake, judged by a model of the promises in docs/launcher.md: the run ends
// when the promises say and not a poll later, with a status they allow, and
// lets go of every handle it opened.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "tests/fuzz/watch_scenario.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const watch::Scenario scenario = watch::DecodeScenario(data, size);
  std::size_t handlesLeft = 0;
  watch::Happened happened;
  const watch::Outcome run = watch::RunScenario(scenario, &handlesLeft, &happened);
  const watch::Outcome expected = watch::ModelOutcome(scenario, happened);
  if (!watch::Agrees(expected, run) || (!run.hangs && handlesLeft != 0)) {
    (void)std::fprintf(
        stderr, "%s\nexpected: %s at %lld with %d\nthe run:  %s at %lld with %d, %zu handles left\n",
        watch::Describe(scenario).c_str(), expected.hangs ? "hung" : "ended",
        static_cast<long long>(expected.endsAtMs), expected.status, run.hangs ? "hung" : "ended",
        static_cast<long long>(run.endsAtMs), run.status, handlesLeft);
    std::abort();
  }
  return 0;
}
