/*
 * Parses the generator's command line as option-value pairs, with each pair overriding what an
 * earlier one set. Anything it cannot accept, including --help, throws std::invalid_argument with
 * the usage text or a message naming the bad input.
 */
#include "datagen/options.hpp"

#include <sys/stat.h>

#include <stdexcept>

namespace datagen {

namespace {

int parse_count(const std::string& text) {
  // Checking for at most three digits before calling std::stoi means stoi cannot throw or
  // overflow. For example, "007" passes as 7, while "1000" is rejected by its length.
  if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != std::string::npos)
    throw std::invalid_argument("--rows-per-family takes a number from 5 to 100, not \"" + text +
                                "\"");
  const int value = std::stoi(text);
  if (value < 5 || value > 100)
    throw std::invalid_argument("--rows-per-family takes a number from 5 to 100, not \"" + text +
                                "\"");
  return value;
}

}  // namespace

Options parse_options(int argc, const char* const* argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--help" || option == "-h") throw std::invalid_argument(USAGE);
    if (option != "--output" && option != "--data" && option != "--rows-per-family")
      throw std::invalid_argument("Unknown option \"" + option + "\"\n" + USAGE);
    // Every accepted option takes a value, so an option at the end of the line is an error.
    if (i + 1 >= argc) throw std::invalid_argument("Option " + option + " needs a value\n" + USAGE);
    const std::string value = argv[++i];
    if (option == "--output") {
      struct stat info {};
      // The directory must already exist. An empty path or a failed stat is rejected just like a
      // path that is not a directory.
      if (value.empty() || ::stat(value.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        throw std::invalid_argument("Output directory \"" + value + "\" does not exist");
      options.output = value;
    } else if (option == "--data") {
      if (value == "all") {
        options.hexagon = options.pentagon = true;
      } else if (value == "hexagon") {
        options.hexagon = true;
        options.pentagon = false;
      } else if (value == "pentagon") {
        options.hexagon = false;
        options.pentagon = true;
      } else {
        throw std::invalid_argument("--data takes all, hexagon or pentagon, not \"" + value + "\"");
      }
    } else {
      options.rows_per_family = parse_count(value);
    }
  }
  return options;
}

}  // namespace datagen
