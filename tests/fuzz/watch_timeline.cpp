// Tells what the watch fuzzer's inputs are: the timeline each file decodes
// to, what the promises expect of it and what the launcher's run did; and
// with --summary only how rich they are (how many processes, strangers and
// windows the inputs reached), for a finding's reader and for the test
// command's report of a fuzzing pass.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "tests/fuzz/watch_scenario.h"

namespace {

std::string Told(const watch::Outcome& outcome) {
  if (outcome.hangs) {
    return "still waiting at the time limit";
  }
  std::string text =
      "ends at " + std::to_string(outcome.endsAtMs) + " with " + std::to_string(outcome.status);
  for (const int status : outcome.otherStatuses) {
    text += " or " + std::to_string(status);
  }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const bool summary = argc > 1 && std::strcmp(argv[1], "--summary") == 0;
  std::map<std::size_t, std::size_t> byProcesses;
  std::size_t mostWindows = 0;
  std::size_t mostStrangers = 0;
  std::size_t richest = 0;
  std::string richestText;
  for (int index = summary ? 2 : 1; index < argc; ++index) {
    std::ifstream file(argv[index], std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                          std::istreambuf_iterator<char>());
    const watch::Scenario scenario = watch::DecodeScenario(bytes.data(), bytes.size());
    if (!summary) {
      std::size_t handlesLeft = 0;
      watch::Happened happened;
      const watch::Outcome run = watch::RunScenario(scenario, &handlesLeft, &happened);
      const watch::Outcome expected = watch::ModelOutcome(scenario, happened);
      std::printf("%s: %s\n  the promises: %s\n  the run:      %s, %zu handles left\n", argv[index],
                  watch::Describe(scenario).c_str(), Told(expected).c_str(), Told(run).c_str(), handlesLeft);
      continue;
    }
    ++byProcesses[scenario.processes.size()];
    mostWindows = std::max(mostWindows, scenario.windows.size());
    mostStrangers = std::max(mostStrangers, scenario.strangers.size());
    const std::size_t richness = scenario.processes.size() * 8 + scenario.windows.size();
    if (richest == 0 || richness > richest) {
      richest = richness;
      richestText = watch::Describe(scenario);
    }
  }
  if (summary) {
    std::printf("inputs by processes:");
    for (const auto& [processes, inputs] : byProcesses) {
      std::printf(" %zu: %zu", processes, inputs);
    }
    std::printf("; up to %zu strangers and %zu windows\nrichest: %s\n", mostStrangers, mostWindows,
                richestText.c_str());
  }
  return 0;
}
