// The generator's command line.
#pragma once

#include <string>

namespace datagen {

inline constexpr const char* USAGE =
    "Usage: datagen [--output DIR] [--data all|hexagon|pentagon] [--rows-per-family N]";

struct Options {
  std::string output = ".";  // the repository root to write into
  bool hexagon = true;
  bool pentagon = true;
  int rows_per_family = 6;
};

// Throws std::invalid_argument with a message naming the bad option.
Options parse_options(int argc, const char* const* argv);

}  // namespace datagen
