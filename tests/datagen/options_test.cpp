// The generator's command line, and the program run end to end.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "data_files.hpp"
#include "datagen/options.hpp"

namespace datagen_test {
namespace {

namespace fs = std::filesystem;

struct BadCase {
  std::vector<const char*> args;
  std::string message;
};

TEST(Options, RejectsBadInputWithAClearMessage) {
  const std::vector<BadCase> cases{
      {{"--bogus"}, "Unknown option \"--bogus\""},
      {{"--output"}, "Option --output needs a value"},
      {{"--output", "/nonexistent/dir"}, "Output directory \"/nonexistent/dir\" does not exist"},
      {{"--data", "triangle"}, "--data takes all, hexagon or pentagon, not \"triangle\""},
      {{"--rows-per-family", "4"}, "--rows-per-family takes a number from 5 to 100, not \"4\""},
      {{"--rows-per-family", "101"}, "--rows-per-family takes a number from 5 to 100, not \"101\""},
      {{"--rows-per-family", "-6"}, "--rows-per-family takes a number from 5 to 100, not \"-6\""},
      {{"--rows-per-family", "99999999999"}, "--rows-per-family takes a number from 5 to 100"},
  };
  for (const auto& c : cases) {
    std::vector<const char*> argv{"datagen"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    try {
      datagen::parse_options(static_cast<int>(argv.size()), argv.data());
      ADD_FAILURE() << "accepted " << c.message;
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
    }
  }
}

TEST(Options, ReadsEveryOption) {
  const char* argv[] = {"datagen",  "--output",          "/tmp", "--data",
                        "pentagon", "--rows-per-family", "7"};
  const auto options = datagen::parse_options(7, argv);
  EXPECT_EQ(options.output, "/tmp");
  EXPECT_FALSE(options.hexagon);
  EXPECT_TRUE(options.pentagon);
  EXPECT_EQ(options.rows_per_family, 7);
  const char* none[] = {"datagen"};
  const auto defaults = datagen::parse_options(1, none);
  EXPECT_TRUE(defaults.hexagon && defaults.pentagon);
  EXPECT_EQ(defaults.output, ".");
}

int run(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

fs::path fresh_directory(const std::string& name) {
  const fs::path dir = fs::temp_directory_path() / (name + "_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

TEST(Program, FailsWithOneLineAndStatusOne) {
  const fs::path dir = fresh_directory("datagen_fail");
  EXPECT_EQ(run(std::string(RQ47_DATAGEN_BINARY) + " --data nothing 2> " + (dir / "err").string()),
            1);
  EXPECT_EQ(read_text(dir / "err"),
            "datagen: --data takes all, hexagon or pentagon, not \"nothing\"\n");
  fs::remove_all(dir);
}

TEST(Program, RefusesAnOutputTreeItCannotWriteInto) {
  const fs::path dir = fresh_directory("datagen_blocked");
  { std::ofstream blocker(dir / "hexagon"); }  // a file where the directory belongs
  EXPECT_EQ(run(std::string(RQ47_DATAGEN_BINARY) + " --data hexagon --output " + dir.string() +
                " > /dev/null 2> " + (dir / "err").string()),
            1);
  EXPECT_EQ(read_text(dir / "err"),
            "datagen: Cannot use directory " + (dir / "hexagon").string() + "\n");
  fs::remove_all(dir);
}

// The committed hexagon files are exactly what the generator writes.
TEST(Program, RegeneratesTheCommittedHexagonFilesByteForByte) {
  const fs::path dir = fresh_directory("datagen_hexagon");
  ASSERT_EQ(run(std::string(RQ47_DATAGEN_BINARY) + " --data hexagon --output " + dir.string() +
                " > /dev/null"),
            0);
  for (const char* name : {"metadata.txt", "face_guard_data.txt", "coordinates.txt"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(read_text(dir / "hexagon" / name),
              read_text(std::string(RQ47_SOURCE_DIR) + "/hexagon/" + name));
  }
  // Nothing but the three files: no temporaries left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "hexagon"), fs::directory_iterator()), 3);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace datagen_test
