// Tells what the watch fuzzer's inputs are: the timeline each file decodes
// to, and with --summary only how rich they are (how many processes and
// windows the inputs reached), for a finding's reader and for the test
// command's report of a fuzzing pass.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <vector>

#include "tests/fuzz/watch_scenario.h"

int main(int argc, char** argv) {
  const bool summary = argc > 1 && std::strcmp(argv[1], "--summary") == 0;
  std::map<std::size_t, std::size_t> byProcesses;
  std::size_t mostWindows = 0;
  std::size_t richest = 0;
  std::string richestText;
  for (int index = summary ? 2 : 1; index < argc; ++index) {
    std::ifstream file(argv[index], std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                          std::istreambuf_iterator<char>());
    const watch::Scenario scenario = watch::DecodeScenario(bytes.data(), bytes.size());
    if (!summary) {
      std::printf("%s: %s\n", argv[index], watch::Describe(scenario).c_str());
      continue;
    }
    ++byProcesses[scenario.processes.size()];
    mostWindows = std::max(mostWindows, scenario.windows.size());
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
    std::printf("; up to %zu windows\nrichest: %s\n", mostWindows, richestText.c_str());
  }
  return 0;
}
