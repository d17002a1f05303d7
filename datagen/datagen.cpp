// datagen: writes the data files of both data sets from first principles.
// Usage: datagen [--output DIR] [--data all|hexagon|pentagon] [--rows-per-family N]
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <string>

#include "datagen/data_sets.hpp"
#include "datagen/options.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void ensure_directory(const std::string& path) {
  // Only the last path component is created, so its parent must already exist. An existing entry
  // is accepted only if stat shows it is a directory.
  if (::mkdir(path.c_str(), 0755) == 0 || errno == EEXIST) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return;
  }
  throw std::runtime_error("Cannot use directory " + path);
}

void write_all(const std::string& root, const std::vector<datagen::DataFile>& files) {
  for (const auto& file : files) {
    const std::string path = root + "/" + file.path;
    // Creates the directory that holds the file, such as DIR/hexagon for hexagon/metadata.txt.
    ensure_directory(path.substr(0, path.rfind('/')));
    datagen::write_file_atomically(path, file.text);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Any std::exception from parsing, generation or writing ends the run with its message on stderr
  // and exit status 1.
  try {
    const datagen::Options options = datagen::parse_options(argc, argv);
    // When both data sets are requested, the hexagon data is written first.
    if (options.hexagon) {
      // steady_clock is monotonic, so the reported time is not affected by changes to the system
      // clock.
      const auto start = Clock::now();
      write_all(options.output, datagen::hexagon_data());
      std::printf("hexagon data written in %.2f s\n", seconds_since(start));
    }
    if (options.pentagon) {
      const auto start = Clock::now();
      // pentagon_data fills summary with the counts printed below.
      datagen::PentagonSummary summary;
      datagen::PentagonOptions pentagon;
      pentagon.rows_per_family = options.rows_per_family;
      write_all(options.output, datagen::pentagon_data(pentagon, summary));
      std::printf(
          "pentagon data written in %.2f s: %lld candidates rejected, %lld configurations, "
          "%lld with a proper 3-colouring, %lld rows\n",
          seconds_since(start), summary.degenerate, summary.configurations, summary.coloured,
          summary.rows);
    }
    return 0;
  } catch (const std::exception& error) {
    std::cerr << "datagen: " << error.what() << '\n';
    return 1;
  }
}
