// framecount end to end, in a scratch directory laid out like the repository root.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/generator/fixtures.hpp"

namespace rq47h6::testing {
namespace {

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Outcome run_framecount(const ScratchDir& dir, const std::vector<std::string>& operands) {
  const auto out_path = dir.path() / "stdout";
  const auto err_path = dir.path() / "stderr";
  const pid_t child = fork();
  if (child == 0) {
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 ||
        chdir(dir.path().c_str()) != 0)
      _exit(127);
    std::vector<char*> argv = {const_cast<char*>(FRAMECOUNT_PATH)};
    for (const std::string& operand : operands) argv.push_back(const_cast<char*>(operand.c_str()));
    argv.push_back(nullptr);
    execv(FRAMECOUNT_PATH, argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(out_path), slurp(err_path)};
}

// Two complementary patterns: five frames, one cycle of profiles 51, 42, 33.
void lay_out(const ScratchDir& dir) {
  std::vector<Record> records(16);
  for (int32_t family = 0; family < 16; ++family) {
    records[family].family = family;
    records[family].patterns = {5, 0x7fff ^ 5};
    records[family].adjacency = {{1}, {0}};
  }
  dir.write("hexagon/metadata.txt", metadata_text(records));
  dir.write("hexagon/face_guard_data.txt", face_guard_text(9, {{0, {0, 2, 4, 6, 8}}}));
}

TEST(Framecount, PrintsCountsAndCycles) {
  ScratchDir dir;
  lay_out(dir);
  const Outcome outcome = run_framecount(dir, {"9"});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.err, "");
  const std::string prefix =
      "{\"family\":9,\"frames\":{\"51\":2,\"42\":2,\"33\":1,\"411\":0,\"321\":0,\"222\":0,\"3111\":"
      "0,"
      "\"2211\":0,\"21111\":0,\"111111\":0},\"all_profiles_frames\":5,\"cycles\":{\"51\":1,\"42\":"
      "1,"
      "\"33\":1,\"411\":0,\"321\":0,\"222\":0,\"3111\":0,\"2211\":0,\"21111\":0,\"111111\":0},"
      "\"steps\":3,\"seconds\":";
  ASSERT_EQ(outcome.out.substr(0, prefix.size()), prefix);
  const std::string rest = outcome.out.substr(prefix.size());
  ASSERT_GE(rest.size(), 3u);
  EXPECT_EQ(rest.substr(rest.size() - 2), "}\n");
  const std::string number = rest.substr(0, rest.size() - 2);
  EXPECT_EQ(number.find_first_not_of("0123456789.e+-"), std::string::npos) << number;
  char* end = nullptr;
  EXPECT_GE(std::strtod(number.c_str(), &end), 0.0);
  EXPECT_EQ(*end, '\0') << number;
}

TEST(Framecount, Failures) {
  ScratchDir dir;
  lay_out(dir);
  const std::string usage =
      "FRAME_GENERATION_FAILED_OR_INCOMPLETE: Usage: framecount FAMILY (framecount --help)\n";
  const std::string family =
      "FRAME_GENERATION_FAILED_OR_INCOMPLETE: FAMILY must be a number from 0 to 15\n";
  struct Case {
    std::vector<std::string> operands;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{}, usage},
      {{"9", "9"}, usage},
      {{"x9"}, family},
      {{"9x"}, family},
      {{"-1"}, family},
      {{""}, family},
      {{"99999999999999999999"}, family},
      {{"--help", "9"}, usage},
      {{"16"}, "FRAME_GENERATION_FAILED_OR_INCOMPLETE: Unknown inner type\n"},
  };
  for (const Case& c : cases) {
    const Outcome outcome = run_framecount(dir, c.operands);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, c.err);
  }
  std::filesystem::remove(dir.path() / "hexagon/face_guard_data.txt");
  EXPECT_EQ(run_framecount(dir, {"9"}).err,
            "FRAME_GENERATION_FAILED_OR_INCOMPLETE: Cannot open hexagon/face_guard_data.txt "
            "(framecount runs from the repository root)\n");
  std::filesystem::remove(dir.path() / "hexagon/metadata.txt");
  EXPECT_EQ(run_framecount(dir, {"9"}).err,
            "FRAME_GENERATION_FAILED_OR_INCOMPLETE: Cannot open hexagon/metadata.txt "
            "(framecount runs from the repository root)\n");
}

// --help and -h print the manual on standard output and succeed, wherever they run.
TEST(Framecount, Help) {
  ScratchDir dir;
  for (const char* flag : {"--help", "-h"}) {
    const Outcome outcome = run_framecount(dir, {flag});
    EXPECT_EQ(outcome.status, 0) << flag;
    EXPECT_EQ(outcome.err, "") << flag;
    EXPECT_EQ(outcome.out.rfind("Usage: framecount FAMILY\n", 0), 0u) << outcome.out;
    for (const char* word : {"hexagon/metadata.txt", "repository root", "Exit status", "\"steps\""})
      EXPECT_NE(outcome.out.find(word), std::string::npos) << word;
  }
}

}  // namespace
}  // namespace rq47h6::testing
