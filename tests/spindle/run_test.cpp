// spindle end to end: the real binary, run in a temporary directory laid out like
// the repository root, driven through its acknowledgment protocol.
#include <gtest/gtest.h>

#include "support.hpp"
#include "tests/support/hexagon_files.hpp"

namespace {

using namespace spindle_test;

// Every failure tested here is written to standard error as this prefix, the program's message and
// a newline, with exit status 1.
const std::string FAILURE = "FRAME_GENERATION_FAILED_OR_INCOMPLETE: ";

// Two complementary patterns that follow each other close one cycle of two, whose
// compositions give five frames, delivered in increasing value:
//   (5,1) 51, (4,2) 42, (3,3) 33, (2,4) 42, (1,5) 51.
const std::vector<std::int32_t> TWO_CYCLE_PATTERNS = {0, 0x7fff};
// Each pattern lists the other as the one that may follow it, which closes the cycle of two;
// NO_ADJACENCY leaves both lists empty, so the type has no closed cycle and plans no frames.
const std::vector<std::vector<std::int32_t>> TWO_CYCLE_ADJACENCY = {{1}, {0}};
const std::vector<std::vector<std::int32_t>> NO_ADJACENCY = {{}, {}};

// The six patterns of one frame: the first `zeros` slots hold 0 and the rest 0x7fff, so
// two_cycle_frame(4) gives {0,0,0,0,0x7fff,0x7fff}, the (4,2) composition.
std::array<std::uint16_t, 6> two_cycle_frame(int zeros) {
  std::array<std::uint16_t, 6> p{};
  for (int i = zeros; i < 6; ++i) p[i] = 0x7fff;
  return p;
}

// Sixteen types in convex position with the identity alone; family 3 has the two
// patterns. Every type has one five-vertex face on the sides 0 of pair-lines 0..4;
// a pattern and its complement both give it the empty mask, hence bound 5.
struct Root : RepositoryRoot {
  // SPINDLE_BINARY is the program under test; its bytes are also hashed into the expected summary.
  std::string binary = SPINDLE_BINARY;

  explicit Root(const std::vector<std::vector<std::int32_t>>& adjacency = TWO_CYCLE_ADJACENCY) {
    write(METADATA, metadata_text(3, TWO_CYCLE_PATTERNS, adjacency));
    write(FACE_GUARD, face_guard_text(3, {PLAIN_FACE}));
    stand_in_sources(spindle::HASHED_SOURCES);
    // Runs name "out" as their output directory, and it must exist and be empty or the run is
    // refused.
    fs::create_directory(path() / "out");
  }
  RunResult run(const std::vector<std::string>& operands,
                const Answer& answer = acknowledge) const {
    // The binary is argv[0], so operands[0] is PROFILE.
    std::vector<std::string> argv = {binary};
    argv.insert(argv.end(), operands.begin(), operands.end());
    // control answers each chunk line through `answer` and every other line with nothing, so one
    // answer is given per announced chunk.
    return control(argv, path(), answer);
  }
};

// The summary line with its two clock values, each a number in general format,
// replaced by T.
std::string summary_without_clocks(const std::string& line) {
  return with_clocks_as_t(line, {"cpu_seconds", "seconds"});
}

// The whole summary line a completed run prints, built field by field in the program's key order:
// `head` carries the plan numbers, then the digests of the metadata file, each hashed source and
// the binary, with both clocks as T to match summary_without_clocks.
std::string expected_summary(const Root& root, const std::string& head) {
  return "{\"type\":\"family_end\",\"status\":\"FRAME_GENERATION_COMPLETE\"," + head +
         ",\"generator_budget_stopped\":false,\"metadata_sha256\":\"" +
         sha256_hex(root.read(METADATA)) + "\"" + source_digests(root.path()) +
         ",\"binary_sha256\":\"" + sha256_hex(read_file(root.binary)) +
         "\",\"cpu_seconds\":T,\"seconds\":T}";
}

TEST(SpindleRun, UsageAndOperandFailures) {
  Root root;
  const std::string usage =
      FAILURE +
      "Usage: spindle PROFILE FAMILY PROFILE_FRAMES FAMILY_FIRST FAMILY_FRAMES "
      "FAMILY_KEYS ALL_TYPE_FRAMES OUTPUT_DIRECTORY [CHUNK_FRAMES]\n";
  // Operands are PROFILE, FAMILY, PROFILE_FRAMES, FAMILY_FIRST, FAMILY_FRAMES, FAMILY_KEYS,
  // ALL_TYPE_FRAMES, OUTPUT_DIRECTORY and an optional CHUNK_FRAMES. Seven or ten operands get the
  // usage text. 4294967296 is 2^32, one past the u32 range, and an empty PROFILE_FRAMES fails its
  // conversion. CHUNK_FRAMES 50001 and -1 both fall outside the accepted chunk size.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{}, usage},
      {{"51", "3", "10", "0", "2", "0", "5"}, usage},
      {{"51", "3", "10", "0", "2", "0", "5", "out", "1", "2"}, usage},
      {{"51", "x3", "10", "0", "2", "0", "5", "out"}, FAILURE + "stoul\n"},
      {{"51", "4294967296", "10", "0", "2", "0", "5", "out"}, FAILURE + "stoul\n"},
      {{"51", "3", "", "0", "2", "0", "5", "out"}, FAILURE + "stoull\n"},
      {{"51", "3", "10", "0", "2", "0", "5", "out", "50001"}, FAILURE + "Invalid chunk size\n"},
      {{"51", "3", "10", "0", "2", "0", "5", "out", "-1"}, FAILURE + "Invalid chunk size\n"},
  };
  for (const auto& [operands, err] : cases) {
    const RunResult r = root.run(operands);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, err) << testing::PrintToString(operands);
  }
}

// The directory is judged before the metadata file is even opened.
TEST(SpindleRun, OutputDirectoryIsCheckedBeforeMetadata) {
  Root root;
  // With no metadata file, a directory error can only come from the directory check running first.
  fs::remove(root.path() / METADATA);
  fs::create_directory(root.path() / "hidden");
  write_file(root.path() / "hidden/.x", "");
  write_file(root.path() / "plain", "");
  // Each is refused: a directory that does not exist, a regular file, and a directory whose one
  // entry is a hidden file.
  for (const char* dir : {"missing", "plain", "hidden"}) {
    const RunResult r = root.run({"51", "3", "10", "0", "0", "0", "0", dir});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, FAILURE + "Output directory must be fresh and empty\n") << dir;
  }
  const RunResult r = root.run({"51", "3", "10", "0", "0", "0", "0", "out"});
  // "out" passes the directory check, so the run goes on to the removed metadata and fails there.
  EXPECT_EQ(r.err, FAILURE + "Bad metadata header\n");
}

// A type without a closed cycle: a run that plans no frames completes with no chunk,
// whatever PROFILE and the plan numbers say, since no chunk header is ever built.
TEST(SpindleRun, ZeroFrameRunCompletes) {
  Root root(NO_ADJACENCY);
  fs::create_directory(root.path() / "empty");
  // The second case writes through a symlink to an empty directory, so a link to a fresh directory
  // is accepted as the output.
  fs::create_directory_symlink(root.path() / "empty", root.path() / "link");
  const std::vector<std::tuple<std::vector<std::string>, std::string>> cases = {
      {{"51", "3", "10", "0", "0", "0", "0", "out"},
       "\"profile\":51,\"family\":3,\"first\":0,\"end\":0,\"frames\":0,\"all_profiles_frames\":0,"
       "\"chunks\":0"},
      {{"6", "3", "0", "77", "0", "5", "0", "link", "1"},
       "\"profile\":6,\"family\":3,\"first\":77,\"end\":77,\"frames\":0,\"all_profiles_frames\":0,"
       "\"chunks\":0"},
  };
  for (const auto& [operands, head] : cases) {
    const RunResult r = root.run(operands);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(r.lines.size(), 1u) << r.out;
    EXPECT_EQ(summary_without_clocks(r.lines[0]), expected_summary(root, head));
  }
  EXPECT_TRUE(fs::is_empty(root.path() / "out"));
  EXPECT_TRUE(fs::is_empty(root.path() / "empty"));

  // ALL_TYPE_FRAMES 1 against the zero frames the type actually has makes the same empty run fail.
  const RunResult wrong = root.run({"51", "3", "10", "0", "0", "0", "1", "out"});
  EXPECT_EQ(wrong.status, 1);
  EXPECT_EQ(wrong.out, "");
  EXPECT_EQ(wrong.err, FAILURE + "Incomplete family generation\n");
}

TEST(SpindleRun, MissingSourceFileFailsAfterTheSummaryBegan) {
  // Each source in turn is removed from a fresh root, so every hashing step is checked on its own.
  for (const spindle::HashedSource& source : spindle::HASHED_SOURCES) {
    const std::string missing = source.path;
    const std::string last_key = std::string("\"") + source.key + "\":";
    Root root(NO_ADJACENCY);
    fs::remove(root.path() / missing);
    const RunResult r = root.run({"51", "3", "10", "0", "0", "0", "0", "out"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, FAILURE + "Cannot hash file\n");
    EXPECT_EQ(r.out.rfind("{\"type\":\"family_end\"", 0), 0u);
    ASSERT_GE(r.out.size(), last_key.size());
    // The output stops right after the key of the missing source, so the summary's earlier fields
    // were already printed when hashing failed.
    EXPECT_EQ(r.out.substr(r.out.size() - last_key.size()), last_key) << missing;
  }
}

// Profile 51 of the two-cycle: ordinals 0 and 4, one frame per chunk.
TEST(SpindleRun, ChunksAreAnnouncedAndAcknowledged) {
  Root root;
  // Plan: family frames 10 and 11 of a profile of 100, two family frames, all five cycle frames in
  // ALL_TYPE_FRAMES, and CHUNK_FRAMES 1.
  const RunResult r = root.run({"51", "3", "100", "10", "2", "8", "5", "out", "1"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(r.lines.size(), 3u) << r.out;

  FrameHeader plan;
  plan.profile = 51;
  plan.family = 3;
  plan.profile_frames = 100;
  plan.family_first = 10;
  plan.family_frames = 2;
  plan.family_keys = 8;
  // The crafted types are in convex position, so all twenty inner signs are +1.
  plan.inner_signs.fill(1);
  const std::vector<std::tuple<std::uint64_t, std::uint32_t, int>> chunks = {{10, 0, 5},
                                                                             {11, 4, 1}};
  for (std::size_t c = 0; c < chunks.size(); ++c) {
    const auto [first, ordinal, zeros] = chunks[c];
    // first is 10 or 11, two digits, so this prefix gives the twelve-digit name of
    // chunk_file_name.
    const std::string path = "out/family03_0000000000" + std::to_string(first) + ".chunk";
    const std::string bytes = chunk_bytes(plan, first, {{ordinal, two_cycle_frame(zeros), 5}});
    EXPECT_EQ(read_file(root.path() / path), bytes);
    // One chunk with one record: a 92-byte header plus 21 bytes gives 113.
    EXPECT_EQ(bytes.size(), 113u);
    EXPECT_EQ(r.lines[c],
              "{\"type\":\"chunk\",\"profile\":51,\"family\":3,\"first\":" + std::to_string(first) +
                  ",\"end\":" + std::to_string(first + 1) + ",\"frames\":1,\"chunk\":\"" + path +
                  "\",\"chunk_sha256\":\"" + sha256_hex(bytes) +
                  "\",\"chunk_bytes\":113,"
                  "\"first_original_type_ordinal\":" +
                  std::to_string(ordinal) +
                  ",\"last_original_type_ordinal\":" + std::to_string(ordinal) + "}");
  }
  EXPECT_EQ(summary_without_clocks(r.lines[2]),
            expected_summary(root,
                             "\"profile\":51,\"family\":3,\"first\":10,\"end\":12,"
                             "\"frames\":2,\"all_profiles_frames\":5,\"chunks\":2"));
  // Exactly the two chunks remain, so no partial or extra file is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(root.path() / "out"), fs::directory_iterator()),
            2);
}

TEST(SpindleRun, OneChunkHoldsAProfileInDeliveryOrder) {
  Root root;
  // Profile 42 takes the compositions (4,2) and (2,4), at ordinals 1 and 3. Without CHUNK_FRAMES
  // both land in one chunk, and the trailing slash on "out/" is accepted.
  const RunResult r = root.run({"42", "3", "2", "0", "2", "0", "5", "out/"});
  ASSERT_EQ(r.status, 0) << r.err;
  FrameHeader plan;
  plan.profile = 42;
  plan.family = 3;
  plan.profile_frames = 2;
  plan.family_frames = 2;
  plan.inner_signs.fill(1);
  const std::string bytes =
      chunk_bytes(plan, 0, {{1, two_cycle_frame(4), 5}, {3, two_cycle_frame(2), 5}});
  EXPECT_EQ(read_file(root.path() / "out/family03_000000000000.chunk"), bytes);
  ASSERT_EQ(r.lines.size(), 2u);
  EXPECT_NE(r.lines[0].find("\"chunk\":\"out/family03_000000000000.chunk\""), std::string::npos);
  EXPECT_NE(r.lines[0].find("\"first_original_type_ordinal\":1,\"last_original_type_ordinal\":3}"),
            std::string::npos);
}

// Plans that the run does not meet fail after every chunk was acknowledged.
TEST(SpindleRun, PlanMismatches) {
  struct Case {
    std::vector<std::string> operands;
    std::size_t chunk_lines;
    std::string failure;
  };
  const std::vector<Case> cases = {
      {{"51", "3", "100", "10", "2", "8", "4", "out", "1"}, 2, "Incomplete family generation"},
      {{"51", "3", "100", "10", "2", "8", "6", "out", "1"}, 2, "Incomplete family generation"},
      {{"51", "3", "100", "10", "3", "8", "5", "out", "1"}, 2, "Incomplete family generation"},
      {{"51", "3", "100", "10", "3", "8", "5", "out", "2"}, 1, "Incomplete family generation"},
      {{"51", "3", "100", "10", "1", "8", "5", "out", "1"},
       1,
       "More selected frames than the committed plan"},
      {{"51", "3", "11", "10", "2", "8", "5", "out"},
       0,
       "RQ47H6CHUNK2: family interval outside the profile"},
      {{"51", "16", "100", "10", "2", "8", "5", "out"}, 0, "Unknown inner type"},
  };
  for (const Case& c : cases) {
    Root root;
    // The count shows that each chunk line printed before the failure was answered.
    std::size_t acknowledged = 0;
    const RunResult r = root.run(c.operands, [&](const std::string& line) {
      ++acknowledged;
      return acknowledge(line);
    });
    SCOPED_TRACE(testing::PrintToString(c.operands));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, FAILURE + c.failure + "\n");
    EXPECT_EQ(r.lines.size(), c.chunk_lines);
    EXPECT_EQ(acknowledged, c.chunk_lines);
    for (const std::string& line : r.lines) EXPECT_EQ(line.rfind("{\"type\":\"chunk\"", 0), 0u);
  }
}

TEST(SpindleRun, AcknowledgmentFailures) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"trailing space", " \n"},
      {"carriage return", "\r\n"},
      {"upper case", "upper"},
      {"end of input", std::nullopt},
  };
  for (const auto& [name, suffix] : cases) {
    Root root;
    const RunResult r = root.run({"51", "3", "100", "10", "2", "8", "5", "out", "1"},
                                 [&](const std::string& line) -> std::optional<std::string> {
                                   // Returning nothing closes the program's input instead of
                                   // answering.
                                   if (!suffix) return std::nullopt;
                                   std::string digest = json_text(line, "chunk_sha256");
                                   if (*suffix == "upper") {
                                     for (char& ch : digest)
                                       ch = static_cast<char>(std::toupper(ch));
                                     return "CONTINUE " + digest + "\n";
                                   }
                                   return "CONTINUE " + digest + *suffix;
                                 });
    EXPECT_EQ(r.status, 1) << name;
    EXPECT_EQ(r.err, FAILURE + "Missing or incorrect CONTINUE acknowledgment\n") << name;
    EXPECT_EQ(r.lines.size(), 1u) << name;
    // The first chunk stays in place after a bad answer, and the second chunk was never begun.
    EXPECT_TRUE(fs::exists(root.path() / "out/family03_000000000010.chunk"));
    EXPECT_FALSE(fs::exists(root.path() / "out/family03_000000000011.chunk.incomplete"));
  }
}

TEST(SpindleRun, MetadataChangedDuringGeneration) {
  for (const bool same_bytes : {false, true}) {
    Root root;
    const fs::path metadata = root.path() / METADATA;
    const RunResult r =
        root.run({"51", "3", "100", "10", "2", "8", "5", "out", "1"}, [&](const std::string& line) {
          // Rewriting the file at each chunk line either keeps its bytes or appends a space. The
          // identical rewrite still succeeds, so the check compares contents, and a real change
          // fails only after both chunk lines were printed.
          const std::string text = read_file(metadata);
          write_file(metadata, same_bytes ? text : text + " ");
          return acknowledge(line);
        });
    if (same_bytes) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.lines.size(), 3u);
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, FAILURE + "Metadata changed during generation\n");
      EXPECT_EQ(r.lines.size(), 2u);
    }
  }
}

TEST(SpindleRun, RefusesAChunkNamePlacedDuringTheRun) {
  for (const char* suffix : {"", ".incomplete"}) {
    Root root;
    const fs::path blocker =
        root.path() / (std::string("out/family03_000000000011.chunk") + suffix);
    const RunResult r =
        root.run({"51", "3", "100", "10", "2", "8", "5", "out", "1"}, [&](const std::string& line) {
          // The blocker takes the second chunk's name, or the name with .incomplete, while the
          // first acknowledgment is pending. The run must stop before writing that chunk and leave
          // the blocker's bytes unchanged.
          write_file(blocker, "precious");
          return acknowledge(line);
        });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, FAILURE + "Refusing existing chunk\n");
    EXPECT_EQ(r.lines.size(), 1u);
    EXPECT_EQ(read_file(blocker), "precious");
  }
}

}  // namespace
