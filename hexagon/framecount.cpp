// framecount FAMILY: counts the frames of every profile of one inner type with
// the same enumerator and budget as spindle, and prints them as one JSON line.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>

#include "hexagon/frame_generator.hpp"

namespace {

constexpr uint64_t STEP_BUDGET = 1000000000000ULL;
constexpr double TIME_BUDGET_SECONDS = 1e12;

void write_counts(std::string& line, const std::map<int32_t, uint64_t>& tally) {
  line += '{';
  bool first = true;
  for (int32_t profile : rq47h6::PROFILE_CODES) {
    if (!first) line += ',';
    first = false;
    const auto it = tally.find(profile);
    line +=
        '"' + std::to_string(profile) + "\":" + std::to_string(it == tally.end() ? 0 : it->second);
  }
  line += '}';
}

int run(int argc, char** argv) {
  if (argc != 2) throw std::runtime_error("Usage: framecount FAMILY");
  const uint32_t family = static_cast<uint32_t>(std::stoul(argv[1]));

  rq47h6::SelectedType selected = rq47h6::read_metadata(family);
  const auto start = std::chrono::steady_clock::now();
  rq47h6::Direct direct(selected.type, STEP_BUDGET, TIME_BUDGET_SECONDS, start);
  direct.run();
  if (direct.stopped()) throw std::runtime_error("Incomplete family generation");
  const double seconds = static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                 std::chrono::steady_clock::now() - start)
                                                 .count()) /
                         1e9;

  uint64_t all = 0;
  for (const auto& [profile, frames] : direct.profile_tally()) all += frames;
  std::string line = "{\"family\":" + std::to_string(family) + ",\"frames\":";
  write_counts(line, direct.profile_tally());
  line += ",\"all_profiles_frames\":" + std::to_string(all) + ",\"cycles\":";
  write_counts(line, direct.cycle_tally());
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%g", seconds);
  line += ",\"seconds\":";
  line += buffer;
  line += "}\n";
  std::fputs(line.c_str(), stdout);
  if (std::fflush(stdout) != 0) throw std::runtime_error("Cannot write standard output");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "FRAME_GENERATION_FAILED_OR_INCOMPLETE: %s\n", error.what());
    return 1;
  }
}
