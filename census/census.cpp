// census FAMILY: counts the frames of one hexagon inner type by Burnside's lemma,
// independently of spindle's enumerator, and prints them as one JSON line.
#include <chrono>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>

#include "census/burnside.hpp"
#include "census/type_record.hpp"

namespace {

// main writes this in front of every failure message, so callers can tell a failure line from
// other text on standard error.
constexpr const char* FAILURE_PREFIX = "CENSUS_FAILED: ";

constexpr const char* HELP =
    "Usage: census FAMILY\n"
    "\n"
    "Counts every frame of hexagon inner type FAMILY (0 to 15) up to symmetry by a\n"
    "method of its own (every closed pattern cycle, then Burnside's lemma over the\n"
    "type's actions and the six rotations), as a second count beside framecount's.\n"
    "Writes nothing but one JSON line on standard output:\n"
    "\n"
    "  {\"family\":F,\"frames\":{PROFILE:N,...},\"all_profiles_frames\":N,\n"
    "   \"method\":\"burnside\",\"seconds\":S}\n"
    "\n"
    "  frames               frames of each of the ten profiles, in reporting order\n"
    "                       51 42 33 411 321 222 3111 2211 21111 111111\n"
    "  all_profiles_frames  their sum\n"
    "  seconds              wall time of the count\n"
    "\n"
    "Reads hexagon/metadata.txt relative to the working directory: run it from the\n"
    "repository root.\n"
    "\n"
    "Exit status: 0 after the line; 1 after one line on standard error beginning\n"
    "\"CENSUS_FAILED: \" (bad operand, unreadable or invalid data).\n";

constexpr const char* USAGE = "Usage: census FAMILY (census --help)";

// Only one or two decimal digits are accepted, so signs, spaces and longer strings such as "007"
// fail before stoi, which then cannot overflow. "16" parses but fails the range check. "x" becomes
// -1 and fails the same check.
int parse_family(std::string_view text) {
  const bool digits = !text.empty() && text.size() <= 2 &&
                      text.find_first_not_of("0123456789") == std::string_view::npos;
  const int family = digits ? std::stoi(std::string(text)) : -1;
  if (family < 0 || family > 15) throw std::runtime_error("FAMILY must be a number from 0 to 15");
  return family;
}

// Both the write and the flush are checked, so a closed or full standard output becomes an
// exception, and main turns it into a failure line and status 1.
void write_line(const std::string& line) {
  if (std::fputs(line.c_str(), stdout) < 0 || std::fflush(stdout) != 0)
    throw std::runtime_error("Cannot write standard output");
}

int run(int argc, char** argv) {
  // Help is given only when it is the sole operand; "--help extra" falls through to the usage
  // error.
  if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
    write_line(HELP);
    return 0;
  }
  if (argc != 2) throw std::runtime_error(USAGE);
  const int family = parse_family(argv[1]);
  const census::TypeRecord record = census::read_type_record(census::METADATA_PATH, family);

  // Only take_census is timed: reading the metadata happens before the clock starts.
  const auto start = std::chrono::steady_clock::now();
  const census::Census result = census::take_census(record);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  // The JSON is assembled by hand, with the numeric profile codes written as quoted keys in
  // PROFILE_CODES order.
  std::string line = "{\"family\":" + std::to_string(family) + ",\"frames\":{";
  for (int i = 0; i < census::PROFILES; ++i) {
    if (i > 0) line += ',';
    line +=
        '"' + std::to_string(census::PROFILE_CODES[i]) + "\":" + std::to_string(result.frames[i]);
  }
  line += "},\"all_profiles_frames\":" + std::to_string(result.all_profiles);
  line += ",\"method\":\"burnside\",\"seconds\":";
  char buffer[64];
  // %g keeps six significant digits, so 0.0123456789 seconds is printed as 0.0123457.
  std::snprintf(buffer, sizeof buffer, "%g", seconds);
  line += buffer;
  line += "}\n";
  write_line(line);
  return 0;
}

}  // namespace

// Any std::exception from parsing, reading, counting or writing ends here as one prefixed line on
// standard error and status 1.
int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s%s\n", FAILURE_PREFIX, error.what());
    return 1;
  }
}
