// census end to end: its help, usage errors and missing data, and its counts against
// framecount's on real families, on their complete-adjacency copies (where only the
// forced orders keep the cycles apart) and on the crafted types counted by hand.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "census/burnside.hpp"
#include "tests/census/census_fixtures.hpp"
#include "tests/support/process.hpp"

namespace census::testing {
namespace {

using Outcome = test_support::RunResult;

// Runs `program` with `operands` in `directory`.
Outcome run_program(const std::string& program, const std::vector<std::string>& operands,
                    const std::string& directory) {
  // The program path goes first as argv[0] and the operands follow in order. An empty operand list
  // leaves argv with one element, which is how the usage test passes census no operands at all.
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), operands.begin(), operands.end());
  test_support::RunOptions options;
  // The working directory matters because census opens hexagon/metadata.txt relative to it, as the
  // missing-metadata test shows. Callers pass SOURCE_ROOT for the real data or a temporary root
  // laid out by the test.
  options.cwd = directory;
  return test_support::run(argv, options);
}

const std::string CENSUS = CENSUS_BINARY;
const std::string FRAMECOUNT = FRAMECOUNT_BINARY;

// The counts of a result line: `"frames":{...},"all_profiles_frames":N`, which census and
// framecount write alike.
std::string counts_of(const Outcome& outcome) {
  // The status check is a non-fatal EXPECT, so parsing goes on. A failed run then reports both its
  // status and stderr and a count string that does not match.
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  const std::string& line = outcome.out;
  const size_t start = line.find("\"frames\":{");
  const size_t all = line.find("\"all_profiles_frames\":");
  // If either key is missing, the whole line comes back prefixed with "unparsed: ". That text
  // never equals a count string, so the comparison fails and prints the output.
  if (start == std::string::npos || all == std::string::npos) return "unparsed: " + line;
  // 22 is the length of "\"all_profiles_frames\":" (19 letters plus two quotes and a colon), so
  // the scan starts at the total's first digit. If the number ends the line, end is npos and
  // substr runs to the end.
  const size_t end = line.find_first_not_of("0123456789", all + 22);
  // The slice runs from "frames" through the last digit of the total. The family number before it
  // and the method and seconds after it are left out, so timing never affects a comparison.
  return line.substr(start, end - start);
}

// Builds the same text from a hand count, with each profile in PROFILE_CODES order, 0 for codes
// absent from `frames`, and the total as their sum. Example: {{51,1},{42,1},{33,1}} writes 1 at
// 51, 42 and 33, 0 at every other code, and total 3. A code listed twice keeps its later count.
std::string expected_counts(const std::vector<std::pair<int, uint64_t>>& frames) {
  std::string text = "\"frames\":{";
  uint64_t all = 0;
  for (int i = 0; i < PROFILES; ++i) {
    uint64_t n = 0;
    for (const auto& [code, count] : frames)
      if (code == PROFILE_CODES[i]) n = count;
    all += n;
    // Only the first entry lacks a leading comma, which matches the slice counts_of extracts, so
    // plain string equality compares every count.
    text += (i ? ",\"" : "\"") + std::to_string(PROFILE_CODES[i]) + "\":" + std::to_string(n);
  }
  return text + "},\"all_profiles_frames\":" + std::to_string(all);
}

// Each spelling must exit 0, leave stderr empty and start stdout with the usage line; rfind(...,
// 0) == 0 tests for a prefix.
TEST(CensusProgram, HelpOnStandardOutput) {
  for (const char* flag : {"--help", "-h"}) {
    const Outcome outcome = run_program(CENSUS, {flag}, SOURCE_ROOT);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.out.rfind("Usage: census FAMILY\n", 0), 0u) << outcome.out;
    for (const char* part : {"hexagon/metadata.txt", "\"method\":\"burnside\"",
                             "all_profiles_frames", "Exit status: 0", "\"CENSUS_FAILED: \""})
      EXPECT_NE(outcome.out.find(part), std::string::npos) << part;
  }
}

TEST(CensusProgram, UsageErrorsFailWithOneLine) {
  // Wrong arity, or --help with another operand, gets the usage message. A single operand that is
  // not a decimal from 0 to 15 gets the family message, and this includes "--bogus", "" and "123".
  const std::string usage = "CENSUS_FAILED: Usage: census FAMILY (census --help)\n";
  const std::string family = "CENSUS_FAILED: FAMILY must be a number from 0 to 15\n";
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{}, usage},           {{"1", "2"}, usage}, {{"--help", "1"}, usage}, {{"x9"}, family},
      {{"9x"}, family},      {{"-1"}, family},    {{"16"}, family},         {{""}, family},
      {{"--bogus"}, family}, {{"123"}, family},
  };
  // Every failure must exit 1 with nothing on stdout and exactly the one line on stderr.
  for (const auto& [operands, message] : cases) {
    const Outcome outcome = run_program(CENSUS, operands, SOURCE_ROOT);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, message) << (operands.empty() ? "" : operands[0]);
  }
}

TEST(CensusProgram, MissingMetadataNamesTheFileAndTheWorkingDirectory) {
  // A fresh empty directory has no hexagon/metadata.txt, so family 3 fails at opening it. The
  // message names the relative path and where census must run.
  const test_support::TempDir empty;
  const Outcome outcome = run_program(CENSUS, {"3"}, empty.str());
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err,
            "CENSUS_FAILED: Cannot open hexagon/metadata.txt (census runs from the repository "
            "root)\n");
}

TEST(CensusProgram, LineLayout) {
  const Outcome outcome = run_program(CENSUS, {"14"}, SOURCE_ROOT);
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.err, "");
  // The head is built from counts_of on the same output, so this test checks field order and
  // separators, not the values of the counts.
  const std::string head =
      "{\"family\":14," + counts_of(outcome) + ",\"method\":\"burnside\",\"seconds\":";
  ASSERT_EQ(outcome.out.rfind(head, 0), 0u) << outcome.out;
  const std::string seconds = outcome.out.substr(head.size());
  // At least one character of the number plus the closing "}\n".
  ASSERT_GE(seconds.size(), 3u);
  EXPECT_EQ(seconds.substr(seconds.size() - 2), "}\n");
  // Only the characters of the seconds field are checked, which allows both decimal and exponent
  // forms.
  EXPECT_EQ(seconds.substr(0, seconds.size() - 2).find_first_not_of("0123456789.e+-"),
            std::string::npos);
}

class RealFamily : public ::testing::TestWithParam<int> {};

TEST_P(RealFamily, EqualsFramecount) {
  const std::string family = std::to_string(GetParam());
  const std::string census = counts_of(run_program(CENSUS, {family}, SOURCE_ROOT));
  EXPECT_EQ(census, counts_of(run_program(FRAMECOUNT, {family}, SOURCE_ROOT)));
}

// With every pattern allowed to follow every other one (still invariant under every
// action), the adjacency no longer implies the forced orders: the counts agree only if
// both judge them alike, and a census that ignores them counts more.
TEST_P(RealFamily, CompleteAdjacencyEqualsFramecountAndNeedsTheForcedOrders) {
  // Only the adjacency is replaced; the patterns, actions and forced orders of the real record
  // stay as read.
  Record record = test_support::read_record(REAL_METADATA, GetParam());
  record.adjacency = test_support::complete_adjacency(record.patterns.size());
  const test_support::TempDir root;
  lay_out_root(root, record);
  const std::string family = std::to_string(GetParam());
  const std::string census = counts_of(run_program(CENSUS, {family}, root.str()));
  EXPECT_EQ(census, counts_of(run_program(FRAMECOUNT, {family}, root.str())));

  // Reading the laid-out file back in-process and taking the census twice makes the forced orders
  // the only difference between the two counts.
  const TypeRecord read = read_type_record(root / "hexagon/metadata.txt", GetParam());
  const Census judged = take_census(read);
  const Census ignored = take_census(read, {.judge_forced = false});
  // The count must be strictly larger: with complete adjacency, ignoring the forced orders has to
  // admit more frames. Otherwise the agreement above would not show that both programs judge them.
  EXPECT_GT(ignored.all_profiles, judged.all_profiles);
}

INSTANTIATE_TEST_SUITE_P(Small, RealFamily, ::testing::Values(14, 11));

// The hand counts of burnside_test.cpp, from both programs.
TEST(CensusProgram, CraftedTypesByHandAndByFramecount) {
  // Each crafted record is read as family 9 from a fresh root, and both programs must print its
  // hand count. six_chain(false) expects 0 at every profile and total 0. The record with one step
  // missing must still give the full three_patterns counts.
  const std::vector<std::pair<Record, std::string>> cases = {
      {two_complements(), expected_counts({{51, 1}, {42, 1}, {33, 1}})},
      {three_patterns(), expected_counts({{411, 3}, {321, 6}, {222, 1}})},
      {three_patterns_one_step_missing(), expected_counts({{411, 3}, {321, 6}, {222, 1}})},
      {six_chain(true), expected_counts({{111111, 1}})},
      {six_chain(false), expected_counts({})},
  };
  for (const auto& [record, counts] : cases) {
    const test_support::TempDir root;
    lay_out_root(root, record);
    EXPECT_EQ(counts_of(run_program(CENSUS, {"9"}, root.str())), counts);
    EXPECT_EQ(counts_of(run_program(FRAMECOUNT, {"9"}, root.str())), counts);
  }
}

}  // namespace
}  // namespace census::testing
