// The generator's command line, and the program run end to end.
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "data_files.hpp"
#include "datagen/options.hpp"
#include "tests/support/process.hpp"
#include "tests/support/repository.hpp"

namespace datagen_test {
namespace {

namespace fs = std::filesystem;
using test_support::RunResult;
using test_support::SOURCE_DIR;
using test_support::TempDir;

// Runs the built generator, whose path the build defines, with the given operands and returns its
// exit status and standard error.
RunResult run_datagen(const std::vector<std::string>& operands) {
  std::vector<std::string> argv = {RQ47_DATAGEN_BINARY};
  argv.insert(argv.end(), operands.begin(), operands.end());
  return test_support::run(argv);
}

// One invalid command line, and the start of the message its parse must fail with.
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
  // Each case gets a program name as argv[0], because the parser is handed the whole vector.
  for (const auto& c : cases) {
    std::vector<const char*> argv{"datagen"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const std::string failure = test_support::failure_of<std::invalid_argument>(
        [&] { datagen::parse_options(static_cast<int>(argv.size()), argv.data()); });
    // rfind at position 0 only checks that the message is a prefix. The overflowing count
    // therefore needs no quoted value in its expected text.
    EXPECT_EQ(failure.rfind(c.message, 0), 0u) << "failure: " << failure;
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
  // With no options both data sets are on, and output goes to the current directory.
  const auto defaults = datagen::parse_options(1, none);
  EXPECT_TRUE(defaults.hexagon && defaults.pentagon);
  EXPECT_EQ(defaults.output, ".");
}

TEST(Program, FailsWithOneLineAndStatusOne) {
  // A bad option makes the program exit with status 1 and print exactly one line to standard
  // error, prefixed by the program name.
  const RunResult r = run_datagen({"--data", "nothing"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "datagen: --data takes all, hexagon or pentagon, not \"nothing\"\n");
}

TEST(Program, RefusesAnOutputTreeItCannotWriteInto) {
  TempDir dir;
  // An empty file named hexagon sits where the output directory must go, so the run has to fail
  // and name that path.
  dir.write("hexagon", "");  // a file where the directory belongs
  const RunResult r = run_datagen({"--data", "hexagon", "--output", dir.str()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "datagen: Cannot use directory " + (dir / "hexagon") + "\n");
}

// The committed hexagon files are exactly what the generator writes.
TEST(Program, RegeneratesTheCommittedHexagonFilesByteForByte) {
  TempDir dir;
  // Writes into a fresh temporary tree. A nonzero status stops the test and shows the program's
  // error text.
  const RunResult r = run_datagen({"--data", "hexagon", "--output", dir.str()});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const std::string& file :
       {test_support::METADATA, test_support::FACE_GUARD, test_support::COORDINATES}) {
    SCOPED_TRACE(file);
    EXPECT_EQ(dir.read(file), read_file(SOURCE_DIR / file));
  }
  // Nothing but the three files: no temporaries left behind.
  EXPECT_EQ(test_support::entries(dir.path() / "hexagon").size(), 3u);
}

}  // namespace
}  // namespace datagen_test
