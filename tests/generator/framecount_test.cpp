// framecount end to end, in a temporary directory laid out like the repository root.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/generator/fixtures.hpp"
#include "tests/support/json.hpp"
#include "tests/support/process.hpp"
#include "tests/support/repository.hpp"

namespace rq47h6::testing {
namespace {

using test_support::RepositoryRoot;
using test_support::RunResult;

// Runs the built binary with the repository-like root as working directory, because framecount
// looks up its hexagon/ files relative to where it runs.
RunResult run_framecount(const RepositoryRoot& root, const std::vector<std::string>& operands) {
  std::vector<std::string> argv = {FRAMECOUNT_BINARY};
  argv.insert(argv.end(), operands.begin(), operands.end());
  test_support::RunOptions options;
  options.cwd = root.path();
  return test_support::run(argv, options);
}

// Two complementary patterns: five frames, one cycle of profiles 51, 42, 33.
void lay_out(const RepositoryRoot& root) {
  // All sixteen families get the same two complementary patterns joined both ways; only family 9
  // is run.
  std::vector<Record> records(16);
  for (int32_t family = 0; family < 16; ++family) {
    records[family].family = family;
    records[family].patterns = {5, 0x7fff ^ 5};
    records[family].adjacency = {{1}, {0}};
  }
  root.write(test_support::METADATA, metadata_text(records));
  root.write(test_support::FACE_GUARD, face_guard_text(9, {test_support::PLAIN_FACE}));
}

TEST(Framecount, PrintsCountsAndCycles) {
  RepositoryRoot root;
  lay_out(root);
  const RunResult outcome = run_framecount(root, {"9"});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.err, "");
  // Every profile appears in a fixed order, zeros included. Frame counts 2 + 2 + 1 equal
  // all_profiles_frames 5, with one cycle for each nonzero profile.
  const std::string expected =
      "{\"family\":9,\"frames\":{\"51\":2,\"42\":2,\"33\":1,\"411\":0,\"321\":0,\"222\":0,\"3111\":"
      "0,"
      "\"2211\":0,\"21111\":0,\"111111\":0},\"all_profiles_frames\":5,\"cycles\":{\"51\":1,\"42\":"
      "1,"
      "\"33\":1,\"411\":0,\"321\":0,\"222\":0,\"3111\":0,\"2211\":0,\"21111\":0,\"111111\":0},"
      "\"steps\":3,\"seconds\":T}\n";
  // The seconds value is replaced by T so timing cannot change the comparison.
  EXPECT_EQ(test_support::with_clocks_as_t(outcome.out, {"seconds"}), expected);
}

TEST(Framecount, Failures) {
  RepositoryRoot root;
  lay_out(root);
  const std::string usage =
      "FRAME_GENERATION_FAILED_OR_INCOMPLETE: Usage: framecount FAMILY (framecount --help)\n";
  const std::string family =
      "FRAME_GENERATION_FAILED_OR_INCOMPLETE: FAMILY must be a number from 0 to 15\n";
  struct Case {
    std::vector<std::string> operands;
    std::string err;
  };
  // Each case must fail with exit status 1 and nothing on standard output. Operand counts other
  // than one, or --help with another operand, give usage. Leading or trailing junk, a sign, empty
  // text, overflow and values of 16 or more give the family message.
  const std::vector<Case> cases = {
      {{}, usage},
      {{"9", "9"}, usage},
      {{"x9"}, family},
      {{"9x"}, family},
      {{"-1"}, family},
      {{""}, family},
      {{"99999999999999999999"}, family},
      {{"--help", "9"}, usage},
      {{"16"}, family},
      {{"999999999"}, family},
  };
  for (const Case& c : cases) {
    const RunResult outcome = run_framecount(root, c.operands);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, c.err);
  }
  // With metadata still present, the missing face guard is the error reported.
  std::filesystem::remove(root.path() / test_support::FACE_GUARD);
  EXPECT_EQ(run_framecount(root, {"9"}).err,
            "FRAME_GENERATION_FAILED_OR_INCOMPLETE: Cannot open hexagon/face_guard_data.txt "
            "(framecount runs from the repository root)\n");
  // Once both files are gone the metadata message is reported, so metadata is opened before the
  // face guard.
  std::filesystem::remove(root.path() / test_support::METADATA);
  EXPECT_EQ(run_framecount(root, {"9"}).err,
            "FRAME_GENERATION_FAILED_OR_INCOMPLETE: Cannot open hexagon/metadata.txt "
            "(framecount runs from the repository root)\n");
}

// --help and -h print the manual on standard output and succeed, wherever they run.
TEST(Framecount, Help) {
  // The root is left empty here, so help must not need either data file.
  RepositoryRoot root;
  for (const char* flag : {"--help", "-h"}) {
    const RunResult outcome = run_framecount(root, {flag});
    EXPECT_EQ(outcome.status, 0) << flag;
    EXPECT_EQ(outcome.err, "") << flag;
    // rfind at position 0 checks that the manual starts with the usage line.
    EXPECT_EQ(outcome.out.rfind("Usage: framecount FAMILY\n", 0), 0u) << outcome.out;
    for (const char* word : {"hexagon/metadata.txt", "repository root", "Exit status", "\"steps\""})
      EXPECT_NE(outcome.out.find(word), std::string::npos) << word;
  }
}

}  // namespace
}  // namespace rq47h6::testing
