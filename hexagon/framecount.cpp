// framecount FAMILY: counts the frames of every profile of one inner type with
// the same enumerator and budget as spindle, and prints them as one JSON line.
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>

#include "hexagon/frame_generator.hpp"

namespace {

// Both budgets go to Direct unchanged; when either stops the search, run throws and no JSON line
// is printed.
constexpr uint64_t STEP_BUDGET = 1000000000000ULL;
constexpr double TIME_BUDGET_SECONDS = 1e12;
constexpr const char* FAILURE_PREFIX = "FRAME_GENERATION_FAILED_OR_INCOMPLETE: ";

constexpr const char* HELP =
    "Usage: framecount FAMILY\n"
    "\n"
    "Counts every frame of hexagon inner type FAMILY (0 to 15) with spindle's\n"
    "enumerator and writes nothing but one JSON line on standard output:\n"
    "\n"
    "  {\"family\":F,\"frames\":{PROFILE:N,...},\"all_profiles_frames\":N,\n"
    "   \"cycles\":{PROFILE:N,...},\"steps\":N,\"seconds\":S}\n"
    "\n"
    "  frames               frames of each of the ten profiles, in reporting order\n"
    "                       51 42 33 411 321 222 3111 2211 21111 111111\n"
    "  all_profiles_frames  their sum\n"
    "  cycles               canonical pattern cycles that gave frames of each profile\n"
    "  steps                nodes of the search (the enumerator's step count)\n"
    "  seconds              wall time of the enumeration\n"
    "\n"
    "Reads hexagon/metadata.txt and hexagon/face_guard_data.txt relative to the\n"
    "working directory: run it from the repository root.\n"
    "\n"
    "Exit status: 0 after the line; 1 after one line on standard error beginning\n"
    "\"FRAME_GENERATION_FAILED_OR_INCOMPLETE: \" (bad operand, unreadable or invalid\n"
    "data, or an enumeration that did not finish).\n";

// Writes one JSON object with a key for each code in PROFILE_CODES, in that order, as quoted
// decimals. A profile missing from the tally is written as 0. Tally keys outside PROFILE_CODES are
// not written.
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

// Digits only, so "x9", "-1" and "9x" are refused rather than read as something else;
// and, like the census, the range is said before any data is read.
uint32_t parse_family(std::string_view text) {
  // At most nine digits keeps std::stoul far inside unsigned long, so it cannot overflow. For
  // example, "007" gives 7, while "16" and "" fail the range check.
  const bool digits = !text.empty() && text.size() <= 9 &&
                      text.find_first_not_of("0123456789") == std::string_view::npos;
  // Text that is not all digits becomes 16, so it fails the same range check as a number that is
  // too large.
  const unsigned long family = digits ? std::stoul(std::string(text)) : 16;
  if (family > 15) throw std::runtime_error("FAMILY must be a number from 0 to 15");
  return static_cast<uint32_t>(family);
}

// The readers report a file they cannot open as malformed data; here the usual cause
// is a wrong working directory, so say that instead.
void require_readable(const char* path) {
  if (::access(path, R_OK) != 0)
    throw std::runtime_error(std::string("Cannot open ") + path +
                             " (framecount runs from the repository root)");
}

int run(int argc, char** argv) {
  // Help is given only when it is the sole operand. "framecount 3 --help" gets the usage error.
  if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
    std::fputs(HELP, stdout);
    if (std::fflush(stdout) != 0) throw std::runtime_error("Cannot write standard output");
    return 0;
  }
  if (argc != 2) throw std::runtime_error("Usage: framecount FAMILY (framecount --help)");
  const uint32_t family = parse_family(argv[1]);
  // Both files are checked before read_metadata, so a wrong working directory is reported by path
  // instead of as malformed data.
  require_readable(rq47h6::METADATA_PATH);
  require_readable(rq47h6::FACE_GUARD_PATH);

  rq47h6::SelectedType selected = rq47h6::read_metadata(family);
  // The same instant starts Direct's time budget and the reported seconds. The seconds therefore
  // cover construction and the search, but not reading the metadata.
  const auto start = std::chrono::steady_clock::now();
  rq47h6::Direct direct(selected.type, STEP_BUDGET, TIME_BUDGET_SECONDS, start);
  direct.run();
  if (direct.stopped()) throw std::runtime_error("Incomplete family generation");
  // The nanosecond count is divided by 1e9, so 1,500,000,000 ns prints as 1.5.
  const double seconds = static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                 std::chrono::steady_clock::now() - start)
                                                 .count()) /
                         1e9;

  uint64_t all = 0;
  // Every tally entry is summed, including keys that write_counts leaves out.
  for (const auto& [profile, frames] : direct.profile_tally()) all += frames;
  std::string line = "{\"family\":" + std::to_string(family) + ",\"frames\":";
  write_counts(line, direct.profile_tally());
  line += ",\"all_profiles_frames\":" + std::to_string(all) + ",\"cycles\":";
  write_counts(line, direct.cycle_tally());
  line += ",\"steps\":" + std::to_string(direct.steps());
  char buffer[64];
  // %g keeps six significant digits, so 1234.5678 prints as 1234.57 and larger values use exponent
  // form, which is still a valid JSON number.
  std::snprintf(buffer, sizeof buffer, "%g", seconds);
  line += ",\"seconds\":";
  line += buffer;
  line += "}\n";
  std::fputs(line.c_str(), stdout);
  // Checking fflush turns a failed write, such as a closed pipe, into exit status 1 instead of a
  // silently lost line.
  if (std::fflush(stdout) != 0) throw std::runtime_error("Cannot write standard output");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& error) {
    // Every std::exception, including a bad operand, becomes one prefixed line on standard error,
    // followed by exit status 1.
    std::fprintf(stderr, "%s%s\n", FAILURE_PREFIX, error.what());
    return 1;
  }
}
