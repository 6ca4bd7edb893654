// Generated installer timelines (a tree of processes with their programs'
// folders, lives and codes, ids passing to strangers, processes that refuse
// to be opened or leave the job; windows titled exactly, nearly or
// otherwise, the installer's and another program's; a job that can't be
// had, looks that fail, a clock that lags) through the launcher's whole run
// against the fake, judged by a model of the rules in docs/launcher.md: the
// run ends when the rules say and not a poll later, with the status they
// give, and lets go of every handle it opened.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "tests/fuzz/watch_scenario.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const watch::Scenario scenario = watch::DecodeScenario(data, size);
  const watch::Outcome expected = watch::ModelOutcome(scenario);
  std::size_t handlesLeft = 0;
  const watch::Outcome run = watch::RunScenario(scenario, &handlesLeft);
  const bool agree = run.hangs == expected.hangs &&
                     (run.hangs || (run.endsAtMs == expected.endsAtMs && run.status == expected.status));
  if (!agree || (!run.hangs && handlesLeft != 0)) {
    std::fprintf(stderr,
                 "%s\nexpected: %s at %lld with %d\nthe run:  %s at %lld with %d, %zu handles left\n",
                 watch::Describe(scenario).c_str(), expected.hangs ? "hung" : "ended",
                 static_cast<long long>(expected.endsAtMs), expected.status,
                 run.hangs ? "hung" : "ended", static_cast<long long>(run.endsAtMs), run.status,
                 handlesLeft);
    std::abort();
  }
  return 0;
}
