// spindle on a real family of the committed hexagon data: the chunks of one profile
// hold exactly the frames the enumerator delivers for it, numbered and announced as
// the controller expects. The data files are copied into a temporary root.
#include <gtest/gtest.h>

#include <chrono>

#include "hexagon/frame_generator.hpp"
#include "hexagon/shard_stream_v2/frame_source.hpp"
#include "support.hpp"

namespace {

using namespace spindle_test;

// The prefix spindle puts before every failure message on stderr.
const std::string FAILURE = "FRAME_GENERATION_FAILED_OR_INCOMPLETE: ";
constexpr std::uint32_t FAMILY = 14;    // one of the smallest families
// Chosen so the profile spans several 5000-frame chunks; the test asserts at least four.
constexpr std::int32_t PROFILE = 3111;  // several chunks of 5000 frames
constexpr std::uint64_t CHUNK_FRAMES = 5000;
// Not a multiple of the chunk size, so the names show that chunks start at 777, 5777, … rather
// than on a grid from 0.
constexpr std::uint64_t FAMILY_FIRST = 777;

struct Delivered {
  // Count of all frames delivered before this one, which is the ordinal the emitter must assign.
  std::uint32_t ordinal;
  unsigned __int128 frame;
  std::int32_t bound;
};

// What the enumerator delivers for the family: all frames, and those of PROFILE.
struct Reference {
  std::uint64_t all_frames = 0;
  std::vector<Delivered> selected;
};

const Reference& reference() {
  // A function-local static: the enumeration runs on the first call only.
  static const Reference ref = [] {
    Reference r;
    rq47h6::SelectedType selected = rq47h6::read_metadata(FAMILY, (SOURCE_DIR / METADATA).string());
    rq47h6::Direct direct(selected.type, 1'000'000'000'000ULL, 1e12,
                          std::chrono::steady_clock::now(), (SOURCE_DIR / FACE_GUARD).string());
    direct.set_sink([&r](std::int32_t profile, unsigned __int128 frame, std::int32_t bound) {
      if (profile == PROFILE)
        r.selected.push_back({static_cast<std::uint32_t>(r.all_frames), frame, bound});
      ++r.all_frames;
    });
    direct.run();
    return r;
  }();
  return ref;
}

class RealFamily : public testing::Test {
 protected:
  void SetUp() override {
    // Tests are skipped, not failed, when the data files are absent.
    if (!fs::exists(SOURCE_DIR / METADATA) || !fs::exists(SOURCE_DIR / FACE_GUARD))
      GTEST_SKIP() << "the hexagon data files are not in this checkout";
    root_.copy(METADATA);
    root_.copy(FACE_GUARD);
    root_.copy_sources(spindle::HASHED_SOURCES);
    // spindle writes into "out" under the root, which must already exist.
    fs::create_directory(root_.path() / "out");
  }

  RunResult run(std::uint64_t family_frames, std::uint64_t all_frames,
                const Answer& answer = acknowledge) {
    // The profile is made 5 frames larger than FAMILY_FIRST plus the delivered count, so the
    // family interval always fits, even with one extra planned frame.
    const std::uint64_t profile_frames = FAMILY_FIRST + reference().selected.size() + 5;
    return control({SPINDLE_BINARY, std::to_string(PROFILE), std::to_string(FAMILY),
                    std::to_string(profile_frames), std::to_string(FAMILY_FIRST),
                    std::to_string(family_frames), "42", std::to_string(all_frames), "out",
                    std::to_string(CHUNK_FRAMES)},
                   root_.path(), answer);
  }

  RepositoryRoot root_;
};

std::string chunk_name(std::uint64_t first) { return chunk_file_name(FAMILY, first); }

// Chunks that fill up when the plan is `planned` frames and `delivered` arrive.
std::uint64_t complete_chunks(std::uint64_t planned, std::uint64_t delivered) {
  // Counts chunk ends that delivery reaches: planned 12000 with 11000 delivered has chunk ends
  // 5000, 10000 and 12000, so 2 chunks fill.
  std::uint64_t count = 0;
  for (std::uint64_t first = 0; first < planned; first += CHUNK_FRAMES)
    if (std::min(first + CHUNK_FRAMES, planned) <= delivered) ++count;
  return count;
}

TEST_F(RealFamily, ChunksHoldTheDeliveredFramesOfTheProfile) {
  const Reference& ref = reference();
  const std::uint64_t frames = ref.selected.size();
  // More than three chunks, so full and partial chunks are both covered.
  ASSERT_GT(frames, 3 * CHUNK_FRAMES);
  std::vector<std::string> acknowledged;
  const RunResult r = run(frames, ref.all_frames, [&](const std::string& line) {
    // Records each announced digest as it is acknowledged, to count acknowledgments separately
    // from lines.
    acknowledged.push_back(json_text(line, "chunk_sha256"));
    return acknowledge(line);
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");

  // Rounds up, so a partly filled last chunk still counts.
  const std::uint64_t chunks = (frames + CHUNK_FRAMES - 1) / CHUNK_FRAMES;
  // One announcement per chunk, then the summary line.
  ASSERT_EQ(r.lines.size(), chunks + 1);
  EXPECT_EQ(acknowledged.size(), chunks);
  std::size_t next = 0;  // index into ref.selected
  for (std::uint64_t c = 0; c < chunks; ++c) {
    const std::string& line = r.lines[c];
    const std::uint64_t first = FAMILY_FIRST + c * CHUNK_FRAMES;
    // The last chunk ends at the end of the family rather than a full chunk later.
    const std::uint64_t end = std::min(first + CHUNK_FRAMES, FAMILY_FIRST + frames);
    const std::string name = "out/" + chunk_name(first);
    SCOPED_TRACE(name);
    EXPECT_EQ(json_text(line, "chunk"), name);
    EXPECT_EQ(json_number(line, "first"), first);
    EXPECT_EQ(json_number(line, "end"), end);
    EXPECT_EQ(json_number(line, "frames"), end - first);
    EXPECT_EQ(json_number(line, "chunk_bytes"), 92 + 21 * (end - first));
    const std::string bytes = read_file(root_.path() / name);
    EXPECT_EQ(bytes.size(), 92 + 21 * (end - first));
    EXPECT_EQ(json_text(line, "chunk_sha256"), sha256_hex(bytes));
    // next is still the first record of this chunk, so the announced ordinals must match the
    // reference at the chunk's edges.
    EXPECT_EQ(json_number(line, "first_original_type_ordinal"), ref.selected[next].ordinal);
    EXPECT_EQ(json_number(line, "last_original_type_ordinal"),
              ref.selected[next + (end - first) - 1].ordinal);

    // The shared reader validates header, length, order of IDs and ordinals, and
    // the profile of every record; the records must be the delivered frames.
    rq47v2::FrameSource source((root_.path() / name).string());
    EXPECT_EQ(source.header().profile, static_cast<std::uint32_t>(PROFILE));
    EXPECT_EQ(source.header().family, FAMILY);
    EXPECT_EQ(source.header().family_keys, 42u);
    rq47v2::FrameRecord record;
    while (source.next(record)) {
      ASSERT_LT(next, ref.selected.size());
      const Delivered& d = ref.selected[next++];
      unsigned __int128 packed = 0;
      // Rebuilds the packed frame from its 15-bit patterns, first pattern most significant.
      for (std::uint16_t p : record.patterns) packed = (packed << 15) | p;
      EXPECT_EQ(record.type_ordinal, d.ordinal);
      EXPECT_TRUE(packed == d.frame);
      EXPECT_EQ(record.face_lower_bound, d.bound);
    }
  }
  // Every reference frame was read back exactly once across all chunks.
  EXPECT_EQ(next, frames);
  const std::string& summary = r.lines.back();
  // rfind from position 0 returning 0 means the summary begins with this prefix; the rest of the
  // line is not checked here.
  EXPECT_EQ(
      summary.rfind(
          "{\"type\":\"family_end\",\"status\":\"FRAME_GENERATION_COMPLETE\",\"profile\":3111,"
          "\"family\":14,\"first\":777,\"end\":" +
              std::to_string(FAMILY_FIRST + frames) + ",\"frames\":" + std::to_string(frames) +
              ",\"all_profiles_frames\":" + std::to_string(ref.all_frames) +
              ",\"chunks\":" + std::to_string(chunks) +
              ",\"generator_budget_stopped\":false,\"metadata_sha256\":\"" +
              sha256_hex(read_file(SOURCE_DIR / METADATA)) + "\",",
          0),
      0u)
      << summary;
  EXPECT_EQ(std::distance(fs::directory_iterator(root_.path() / "out"), fs::directory_iterator()),
            static_cast<std::ptrdiff_t>(chunks));
}

// Wrong plans fail only after the last chunk was acknowledged.
TEST_F(RealFamily, PlanMismatchesFailAfterTheLastAcknowledgment) {
  const Reference& ref = reference();
  const std::uint64_t frames = ref.selected.size();
  const std::vector<std::tuple<std::uint64_t, std::uint64_t, std::string>> cases = {
      {frames, ref.all_frames + 1, "Incomplete family generation"},
      {frames, ref.all_frames - 1, "Incomplete family generation"},
      {frames + 1, ref.all_frames, "Incomplete family generation"},
      {frames - 1, ref.all_frames, "More selected frames than the committed plan"},
  };
  for (const auto& [family_frames, all_frames, failure] : cases) {
    const std::uint64_t lines = complete_chunks(family_frames, frames);
    // A fresh directory per case, since chunks left by the previous case would be refused as
    // existing names.
    fs::remove_all(root_.path() / "out");
    fs::create_directory(root_.path() / "out");
    std::uint64_t acknowledged = 0;
    const RunResult r = run(family_frames, all_frames, [&](const std::string& line) {
      ++acknowledged;
      return acknowledge(line);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, FAILURE + failure + "\n");
    EXPECT_EQ(r.lines.size(), lines);
    EXPECT_EQ(acknowledged, lines);
  }
}

TEST_F(RealFamily, MetadataChangedDuringGeneration) {
  const Reference& ref = reference();
  const fs::path metadata = root_.path() / METADATA;
  bool changed = false;
  const RunResult r = run(ref.selected.size(), ref.all_frames, [&](const std::string& line) {
    // Appends a newline to the metadata on the first acknowledgment, so the file differs by the
    // end of the run.
    if (!changed) write_file(metadata, read_file(metadata) + "\n");
    changed = true;
    return acknowledge(line);
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, FAILURE + "Metadata changed during generation\n");
  // Every chunk is announced but no summary follows: the change is detected only after the last
  // acknowledgment.
  EXPECT_EQ(r.lines.size(), (ref.selected.size() + CHUNK_FRAMES - 1) / CHUNK_FRAMES);
}

}  // namespace
