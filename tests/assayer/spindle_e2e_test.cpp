// spindle and assayer together on the committed data: every chunk that spindle
// writes for two real families and three profiles passes assayer, and a chunk with
// one record altered fails with the check that the alteration breaks.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "assayer_fixtures.hpp"
#include "hexagon/shard_stream_v2/assayer.hpp"
#include "hexagon/shard_stream_v2/spindle.hpp"
#include "tests/support/controller.hpp"
#include "tests/support/json.hpp"
#include "tests/support/process.hpp"
#include "tests/support/repository.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::COORDINATES;
using test_support::json_number;
using test_support::json_text;
using test_support::RunResult;
using test_support::SOURCE_DIR;

// First global frame ID given to spindle. The altered-record test expects the failing frame to be
// reported as FAMILY_FIRST + K, so IDs run consecutively from here.
constexpr std::uint64_t FAMILY_FIRST = 100;
// Frames per chunk. generate() expects ceil(frames / 500) chunks, so 1234 frames give 3.
constexpr std::uint64_t CHUNK_FRAMES = 500;

// Runs the binary with the scratch root as working directory, so relative names such as
// "manifest", chunks and receipts resolve inside it.
RunResult run_in(const fs::path& root, const std::vector<std::string>& argv) {
  test_support::RunOptions options;
  options.cwd = root;
  return test_support::run(argv, options);
}

// A root laid out like the repository: the data and the hashed sources of both
// programs.
class SpindleAndAssayer : public testing::Test {
 protected:
  // Both programs' hashed sources are copied and a manifest naming "sources" is written. assay()
  // passes this manifest to the assayer.
  void SetUp() override {
    root_.copy_hexagon_data();
    root_.copy_sources(spindle::HASHED_SOURCES);
    root_.copy_sources(assayer::HASHED_SOURCES);
    root_.write("manifest", "sources\n");
  }

  // framecount's line for the family: frames per profile and of all profiles.
  std::string counts(std::uint32_t family) {
    // framecount prints one JSON line that holds per-profile counts under "frames" and the
    // all_profiles_frames total.
    const RunResult r = run_in(root_.path(), {FRAMECOUNT_BINARY, std::to_string(family)});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }

  // Runs spindle for one (family, profile) into a fresh directory; returns the
  // chunk lines.
  std::vector<std::string> generate(std::uint32_t family, std::uint32_t profile,
                                    const std::string& count_line) {
    // The search starts at the "frames" key, so the profile's number is read from that object. For
    // example profile 411 reads the field "411" after "frames".
    const std::uint64_t frames =
        json_number(count_line.substr(count_line.find("\"frames\"")), std::to_string(profile));
    const std::uint64_t all = json_number(count_line, "all_profiles_frames");
    const std::string out = "out_" + std::to_string(family) + "_" + std::to_string(profile);
    fs::create_directory(root_.path() / out);
    // The first ID passed is FAMILY_FIRST and the frame count is the profile's own. The
    // all-profile total, the output directory and the chunk size come last.
    const RunResult r = test_support::control(
        {SPINDLE_BINARY, std::to_string(profile), std::to_string(family),
         std::to_string(FAMILY_FIRST + frames + 7), std::to_string(FAMILY_FIRST),
         std::to_string(frames), "0", std::to_string(all), out, std::to_string(CHUNK_FRAMES)},
        root_.path());
    EXPECT_EQ(r.status, 0) << r.err;
    // The controller's final line is dropped and the rest are one line per chunk. When there is no
    // output at all, the range is empty instead of ending before its start.
    std::vector<std::string> chunks(r.lines.begin(), r.lines.end() - (r.lines.empty() ? 0 : 1));
    EXPECT_EQ(chunks.size(), (frames + CHUNK_FRAMES - 1) / CHUNK_FRAMES);
    return chunks;
  }

  // A fresh scratch root for each test.
  test_support::RepositoryRoot root_;
};

// Runs the assayer on one chunk against the committed coordinates, asking for a receipt at the
// given name. Returns stdout and stores stderr in *err.
std::string assay(const fs::path& root, const std::string& chunk, const std::string& receipt,
                  std::string* err) {
  const RunResult r = run_in(root, {ASSAYER_BINARY, chunk, COORDINATES, receipt, "manifest"});
  *err = r.err;
  return r.out;
}

TEST_F(SpindleAndAssayer, EveryChunkPasses) {
  const std::string coordinates = SOURCE_DIR / COORDINATES;
  int receipts = 0;
  for (std::uint32_t family : {14u, 15u}) {
    const std::string count_line = counts(family);
    // The family's action count sets the expected orbit images: six rotations times the actions,
    // per frame. For example 12 actions and 500 frames give 36000.
    const std::size_t actions = derive(read_coordinates(coordinates, family)).actions.size();
    for (std::uint32_t profile : {51u, 222u, 411u}) {
      for (const std::string& line : generate(family, profile, count_line)) {
        const std::string chunk = json_text(line, "chunk");
        SCOPED_TRACE(chunk);
        // Each chunk gets its own receipt name, so a receipt left by an earlier chunk cannot
        // satisfy the checks.
        const std::string receipt = "receipt" + std::to_string(receipts++) + ".json";
        std::string err;
        const std::string out = assay(root_.path(), chunk, receipt, &err);
        const std::uint64_t frames = json_number(line, "frames");
        EXPECT_EQ(err, "");
        EXPECT_EQ(out, "PASS frames=" + std::to_string(frames) +
                           " orbit_images=" + std::to_string(6 * actions * frames) + "\n");
        const std::string text = root_.read(receipt);
        // The receipt must repeat the hash and ordinal range that spindle reported for this chunk.
        // The closing quote or comma pins the whole value, so a number that only starts the same
        // does not match.
        EXPECT_NE(text.find("\"chunk_sha256\":\"" + json_text(line, "chunk_sha256") + "\""),
                  std::string::npos);
        EXPECT_NE(text.find("\"first_original_type_ordinal\":" +
                            std::to_string(json_number(line, "first_original_type_ordinal")) + ","),
                  std::string::npos);
        EXPECT_NE(text.find("\"last_original_type_ordinal\":" +
                            std::to_string(json_number(line, "last_original_type_ordinal")) + ","),
                  std::string::npos);
      }
    }
  }
  // Two families times three profiles give at least six chunks, so eight means at least one run
  // was split into several chunks.
  EXPECT_GE(receipts, 8);
}

TEST_F(SpindleAndAssayer, AlteredRecordsFail) {
  const auto lines = generate(14, 411, counts(14));
  ASSERT_FALSE(lines.empty());
  const std::string chunk = json_text(lines[0], "chunk");
  const std::string original = root_.read(chunk);
  // Records K and K+1 must both lie in the first chunk.
  constexpr std::size_t K = 10;  // the record altered
  // Each record is 21 bytes, after a 92-byte header, so record 10 starts at 302. Its six 16-bit
  // little-endian patterns occupy bytes 8 to 19 of the record.
  auto record_at = [](std::size_t i) { return 92 + 21 * i; };
  auto patterns_of = [&](const std::string& bytes, std::size_t i) {
    fixtures::Patterns p;
    for (int j = 0; j < 6; ++j)
      p[j] = static_cast<std::uint16_t>(
          static_cast<unsigned char>(bytes[record_at(i) + 8 + 2 * j]) |
          static_cast<unsigned char>(bytes[record_at(i) + 9 + 2 * j]) << 8);
    return p;
  };
  auto with_patterns = [&](std::string bytes, std::size_t i, const fixtures::Patterns& p) {
    for (int j = 0; j < 6; ++j) {
      bytes[record_at(i) + 8 + 2 * j] = static_cast<char>(p[j] & 0xFF);
      bytes[record_at(i) + 9 + 2 * j] = static_cast<char>(p[j] >> 8);
    }
    return bytes;
  };

  // The first rotation of record K that is larger than the stored frame.
  const fixtures::Patterns stored = patterns_of(original, K);
  fixtures::Patterns rotation = stored;
  for (int s = 1; s < 6; ++s) {
    fixtures::Patterns r;
    for (int j = 0; j < 6; ++j) r[j] = stored[(j + s) % 6];
    // Rotations are compared through fixtures::pack, and the first one larger than the stored
    // frame is kept.
    if (fixtures::pack(r.data(), 6) > fixtures::pack(stored.data(), 6)) {
      rotation = r;
      break;
    }
  }
  // If every rotation equals the stored frame, no larger rotation exists and the case would test
  // nothing.
  ASSERT_NE(rotation, stored);

  // Only the pattern fields of K and K+1 are exchanged, so the IDs and ordinals stay valid and the
  // order-tag check is the one that fails.
  std::string swapped_frames = with_patterns(original, K, patterns_of(original, K + 1));
  swapped_frames = with_patterns(swapped_frames, K + 1, stored);
  std::string swapped_records = original;
  // Both copies read from original, because swapped_records has already changed after the first
  // replace.
  swapped_records.replace(record_at(K), 21, original, record_at(K + 1), 21);
  swapped_records.replace(record_at(K + 1), 21, original, record_at(K), 21);

  struct Case {
    const char* name;
    std::string bytes;
    std::string message;
  };
  // Each case names the check that should reject it. The first reports frame FAMILY_FIRST + K,
  // which is 110.
  const Case cases[] = {
      {"frame replaced by a larger rotation of itself", with_patterns(original, K, rotation),
       "Noncanonical expanded frame " + std::to_string(FAMILY_FIRST + K)},
      {"two frames swapped, IDs and ordinals in place", swapped_frames,
       "Repeated or nonincreasing exact frame order tag"},
      {"two whole records swapped", swapped_records, "RQ47H6CHUNK2: nonsequential global frame ID"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string altered = "altered" + std::to_string(n++) + ".chunk";
    root_.write(altered, c.bytes);
    std::string err;
    const std::string out = assay(root_.path(), altered, "r.json", &err);
    EXPECT_EQ(out, "") << c.name;
    EXPECT_EQ(err, "V2_CHUNK_CANONICALITY_FAILED: " + c.message + "\n") << c.name;
    // A failed assay must leave no receipt behind.
    EXPECT_FALSE(fs::exists(root_.path() / "r.json")) << c.name;
  }
}

}  // namespace
