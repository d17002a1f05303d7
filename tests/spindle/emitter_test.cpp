// The chunk emitter: numbering, chunk boundaries and bytes, the announcement and
// acknowledgment protocol, and its refusals.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "hexagon/frame_generator.hpp"
#include "hexagon/shard_stream_v2/spindle.hpp"
#include "support.hpp"
#include "tests/support/hexagon_files.hpp"

namespace {

using namespace spindle_test;

// Each of the 20 entries is -1 when its index is a multiple of 3 (0, 3, …, 18) and 1 otherwise, so
// seven of the twenty are negative; small_plan stores it as the plan's inner_signs.
std::array<std::int32_t, 20> mixed_signs() {
  std::array<std::int32_t, 20> signs{};
  for (int t = 0; t < 20; ++t) signs[t] = t % 3 == 0 ? -1 : 1;
  return signs;
}

// One emitter over a fresh output directory, with the acknowledgments it will read.
struct Rig {
  // Owns the temporary root; declared first, so it is destroyed last, after everything that points
  // into it.
  TempDir dir;
  std::string directory;
  // Kept apart from header so path() and the expected lines are built from the plan as written,
  // whatever the emitter does with the header it is handed.
  FrameHeader plan;
  FrameHeader header;
  spindle::RunState state;
  std::istringstream acks;
  std::ostringstream out;
  // Declared last so it is destroyed first: members go in reverse order, and the emitter refers to
  // header, state, acks and out.
  std::unique_ptr<spindle::Emitter> emitter;

  // The acknowledgment text is fixed up front; the emitter reads from acks and announces on out,
  // so each test scripts the whole controller exchange before the first delivery.
  Rig(const FrameHeader& p, std::uint64_t chunk_frames, const std::string& ack_text,
      const std::string& subdirectory = "out")
      : plan(p), header(p), acks(ack_text) {
    directory = dir / subdirectory;
    fs::create_directories(directory);
    // Set before the emitter is constructed so the chunk size is in the state it receives.
    state.chunk_frames = chunk_frames;
    emitter = std::make_unique<spindle::Emitter>(header, state, directory, acks, out);
  }
  // Appends the suffix to the final name, so ".incomplete" yields the name a chunk has while it is
  // being written.
  std::string path(std::uint64_t first, const char* suffix = "") const {
    return directory + "/" + spindle::Emitter::chunk_name(plan.family, first) + suffix;
  }
};

// The family interval is [40, 40 + frames) inside 5000 profile frames, so every test's first chunk
// is named for frame 40.
FrameHeader small_plan(std::uint64_t frames) {
  FrameHeader plan;
  plan.profile = 111111;
  plan.family = 7;
  plan.profile_frames = 5000;
  plan.family_first = 40;
  plan.family_frames = frames;
  plan.family_keys = 12345;
  plan.inner_signs = mixed_signs();
  return plan;
}

// Six distinct patterns, different for every n.
std::array<std::uint16_t, 6> frame_patterns(std::uint64_t n) {
  // Each value is masked to 15 bits; for n = 0 they are 0, 4099, 8198, 12297, 16396 and 20495,
  // already below 0x7FFF.
  std::array<std::uint16_t, 6> p{};
  for (int i = 0; i < 6; ++i)
    p[i] = static_cast<std::uint16_t>((n * 7 + static_cast<std::uint64_t>(i) * 4099) & 0x7FFF);
  return p;
}

std::string chunk_line(const FrameHeader& plan, const std::string& path, std::uint64_t first,
                       const std::string& bytes, std::uint64_t frames, std::uint32_t first_ordinal,
                       std::uint32_t last_ordinal) {
  // Built by hand in a fixed key order, because announcements are compared byte for byte; end is
  // first + frames, e.g. 1000 + 50000 = 51000.
  return "{\"type\":\"chunk\",\"profile\":" + std::to_string(plan.profile) +
         ",\"family\":" + std::to_string(plan.family) + ",\"first\":" + std::to_string(first) +
         ",\"end\":" + std::to_string(first + frames) + ",\"frames\":" + std::to_string(frames) +
         ",\"chunk\":\"" + path + "\",\"chunk_sha256\":\"" + sha256_hex(bytes) +
         "\",\"chunk_bytes\":" + std::to_string(bytes.size()) +
         ",\"first_original_type_ordinal\":" + std::to_string(first_ordinal) +
         ",\"last_original_type_ordinal\":" + std::to_string(last_ordinal) + "}\n";
}

TEST(Emitter, ChunkNames) {
  // The family is padded to two digits and the first frame to twelve; wider values, as in the last
  // case, are written in full rather than cut.
  EXPECT_EQ(spindle::Emitter::chunk_name(7, 120000), "family07_000000120000.chunk");
  EXPECT_EQ(spindle::Emitter::chunk_name(0, 0), "family00_000000000000.chunk");
  EXPECT_EQ(spindle::Emitter::chunk_name(15, 4294967295u), "family15_004294967295.chunk");
  EXPECT_EQ(spindle::Emitter::chunk_name(123, 1234567890123ull), "family123_1234567890123.chunk");
}

// FAMILY_FIRST 1000, FAMILY_FRAMES 120000, CHUNK_FRAMES 50000: three chunks, with
// frames of another profile between them that only advance the ordinals.
TEST(Emitter, ChunkBoundariesBytesAndLines) {
  FrameHeader plan = small_plan(120000);
  plan.profile = 21111;
  plan.profile_frames = 1u << 20;
  plan.family_first = 1000;

  // The expected chunks, built independently; ordinal 3k+1 belongs to another profile.
  const std::vector<std::uint64_t> firsts = {1000, 51000, 101000};
  // 50000 + 50000 + 20000 = 120000, the planned family size, so the last chunk is short.
  const std::vector<std::uint64_t> sizes = {50000, 50000, 20000};
  std::vector<std::string> files;
  std::string acks;
  std::uint64_t n = 0;
  for (std::size_t c = 0; c < firsts.size(); ++c) {
    std::vector<ExpectedRecord> records;
    for (std::uint64_t k = 0; k < sizes[c]; ++k, ++n) {
      // An other-profile frame comes before every odd n, so n = 0, 1, 2, 3 take ordinals 0, 2, 3,
      // 5 and ordinals 1 and 4 go to the other profile.
      const std::uint32_t ordinal = static_cast<std::uint32_t>(n + (n + 1) / 2);
      records.push_back({ordinal, frame_patterns(n), static_cast<std::uint8_t>(3 + n % 7)});
    }
    files.push_back(chunk_bytes(plan, firsts[c], records));
    // One acknowledgment per chunk, queued in order, lets all three chunks proceed without
    // blocking.
    acks += "CONTINUE " + sha256_hex(files.back()) + "\n";
  }

  Rig rig(plan, 50000, acks);
  std::string expected_out;
  n = 0;
  std::uint64_t ordinal = 0;
  for (std::size_t c = 0; c < firsts.size(); ++c) {
    const std::uint64_t first_ordinal = ordinal;
    for (std::uint64_t k = 0; k < sizes[c]; ++k, ++n) {
      if (n % 2 == 1) {
        rig.emitter->deliver(111111, pack(frame_patterns(999)), 5);
        ++ordinal;
      }
      rig.emitter->deliver(21111, pack(frame_patterns(n)), static_cast<int>(3 + n % 7));
      ++ordinal;
    }
    // The chunk must close on its last frame, not when a later frame arrives.
    EXPECT_FALSE(rig.emitter->chunk_open());
    const std::string path = rig.path(firsts[c]);
    EXPECT_EQ(read_file(path), files[c]) << path;
    // A 92-byte header plus 21 bytes per record: 92 + 21 × 50000 = 1050092 for a full chunk.
    EXPECT_EQ(fs::file_size(path), 92 + 21 * sizes[c]);
    EXPECT_FALSE(fs::exists(path + ".incomplete"));
    // The chunk starts at frame n - sizes[c]; an odd start would follow an other-profile frame and
    // begin one ordinal later. Here the starts 0, 50000 and 100000 are all even.
    EXPECT_EQ(rig.state.first_ordinal, first_ordinal + (n - sizes[c]) % 2);
    // The last ordinal is ordinal - 1 because each loop iteration ends with the own-profile
    // delivery.
    expected_out += chunk_line(plan, path, firsts[c], files[c], sizes[c], rig.state.first_ordinal,
                               static_cast<std::uint32_t>(ordinal - 1));
  }
  // A frame of another profile after the last chunk opens nothing.
  rig.emitter->deliver(111111, pack(frame_patterns(5)), 5);
  EXPECT_EQ(rig.out.str(), expected_out);
  EXPECT_EQ(rig.state.frames, 120000u);
  EXPECT_EQ(rig.state.chunks, 3u);
  // The trailing frame is counted among all profiles even though no chunk takes it.
  EXPECT_EQ(rig.state.all_profiles_frames, ordinal + 1);
  // Only the three final names remain, so no ".incomplete" file is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(rig.directory), fs::directory_iterator()), 3);
}

TEST(Emitter, DirectoryWithTrailingSlashGetsNoSecondSlash) {
  const FrameHeader plan = small_plan(1);
  const std::array<std::uint16_t, 6> p = {1, 2, 3, 4, 5, 6};
  const std::string bytes = chunk_bytes(plan, 40, {{0, p, 12}});
  // No newline after the digest: end of input ends the acknowledgment line.
  Rig rig(plan, 50000, "CONTINUE " + sha256_hex(bytes));  // end of input ends the line
  // A second emitter over the same state, streams and header, given the directory with a trailing
  // slash; the rig's own emitter is never fed.
  spindle::Emitter emitter(rig.header, rig.state, rig.directory + "/", rig.acks, rig.out);
  emitter.deliver(111111, pack(p), 12);
  // The expected path has a single slash, so a doubled one would fail the byte comparison.
  EXPECT_EQ(rig.out.str(), chunk_line(plan, rig.path(40), 40, bytes, 1, 0, 0));
}

TEST(Emitter, AcknowledgmentMustMatchExactly) {
  const FrameHeader plan = small_plan(2);
  const std::array<std::uint16_t, 6> p = {1, 2, 3, 4, 5, 6};
  const std::string digest = sha256_hex(chunk_bytes(plan, 40, {{0, p, 4}}));
  std::string upper = digest;
  // The digest from sha256_hex is compared against its upper-case copy, which must be refused.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string missing = "Missing or incorrect CONTINUE acknowledgment";
  // Only the exact line, ended by a newline or by end of input, is accepted; whitespace, CR,
  // letter case, truncation, a wrong digest, a leading empty line and empty input are all refused.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"CONTINUE " + digest + "\n", ""},
      {"CONTINUE " + digest, ""},
      {"CONTINUE " + digest + " \n", missing},
      {"CONTINUE " + digest + "\r\n", missing},
      {"CONTINUE " + upper + "\n", missing},
      {" CONTINUE " + digest + "\n", missing},
      {"CONTINUE  " + digest + "\n", missing},
      {"continue " + digest + "\n", missing},
      {"CONTINUE " + digest.substr(0, 63) + "\n", missing},
      {"CONTINUE " + std::string(64, '0') + "\n", missing},
      {"\nCONTINUE " + digest + "\n", missing},
      {"", missing},
  };
  for (const auto& [ack, failure] : cases) {
    // With chunk_frames 1 the first delivery completes a chunk, so every case reaches the
    // acknowledgment read.
    Rig rig(plan, 1, ack);
    EXPECT_EQ(failure_of([&] { rig.emitter->deliver(111111, pack(p), 4); }), failure)
        << testing::PrintToString(ack);
    // The chunk was announced and keeps its final name either way.
    EXPECT_TRUE(fs::exists(rig.path(40)));
    EXPECT_EQ(rig.state.chunks, 1u);
    // The announcement is written before the acknowledgment is read, so it appears even when the
    // acknowledgment is refused.
    EXPECT_NE(rig.out.str().find("\"chunk_sha256\":\"" + digest + "\""), std::string::npos);
  }
}

TEST(Emitter, MoreFramesThanThePlanAreRefused) {
  const FrameHeader plan = small_plan(2);
  const std::array<std::uint16_t, 6> p = {1, 2, 3, 4, 5, 6};
  const std::array<std::uint16_t, 6> q = {1, 2, 3, 4, 5, 7};
  const std::string bytes = chunk_bytes(plan, 40, {{0, p, 4}, {1, q, 4}});
  Rig rig(plan, 50000, "CONTINUE " + sha256_hex(bytes) + "\n");
  rig.emitter->deliver(111111, pack(p), 4);
  rig.emitter->deliver(111111, pack(q), 4);
  // The plan is already full of own-profile frames, yet this frame is still accepted and counted.
  rig.emitter->deliver(21111, pack(q), 4);  // another profile is still counted
  EXPECT_EQ(failure_of([&] { rig.emitter->deliver(111111, pack(q), 4); }),
            "More selected frames than the committed plan");
  // Four deliveries in all, the refused one included, while the own-profile count stays at the
  // plan's 2.
  EXPECT_EQ(rig.state.all_profiles_frames, 4u);
  EXPECT_EQ(rig.state.frames, 2u);
}

// A file at the next chunk's final or incomplete name, placed after the previous
// chunk was acknowledged, stops the run; nothing is overwritten.
TEST(Emitter, RefusesExistingChunkNames) {
  // Four planned frames with chunk_frames 2 give chunks at 40 and 42; the blockers target the
  // second.
  const FrameHeader plan = small_plan(4);
  const std::array<std::uint16_t, 6> p = {1, 2, 3, 4, 5, 6};
  const std::array<std::uint16_t, 6> q = {1, 2, 3, 4, 5, 7};
  const std::string bytes = chunk_bytes(plan, 40, {{0, p, 4}, {1, q, 4}});
  enum class Kind { File, Symlink, DanglingSymlink };
  const std::vector<std::tuple<const char*, Kind>> cases = {
      {"", Kind::File},
      {".incomplete", Kind::File},
      {"", Kind::Symlink},
      {".incomplete", Kind::Symlink},
      {".incomplete", Kind::DanglingSymlink},  // only the exclusive creation sees it
  };
  for (const auto& [suffix, kind] : cases) {
    // One acknowledgment covers the first chunk; the second is refused before it would need one.
    Rig rig(plan, 2, "CONTINUE " + sha256_hex(bytes) + "\n");
    rig.emitter->deliver(111111, pack(p), 4);
    rig.emitter->deliver(111111, pack(q), 4);
    // Placed after the first chunk's two frames, so the refusal happens when the chunk at 42
    // opens.
    const std::string blocker = rig.path(42, suffix);
    const std::string target = (rig.dir.path() / "elsewhere").string();
    if (kind == Kind::File) write_file(blocker, "precious");
    if (kind == Kind::Symlink) {
      write_file(target, "precious");
      fs::create_symlink(target, blocker);
    }
    // fs::exists follows links and reports false for a dangling one, so only the exclusive
    // creation notices it.
    if (kind == Kind::DanglingSymlink) fs::create_symlink(target, blocker);
    EXPECT_EQ(failure_of([&] { rig.emitter->deliver(111111, pack(p), 4); }),
              "Refusing existing chunk")
        << blocker;
    // Either the link target was never created or it still holds its text: nothing was written
    // through a link.
    EXPECT_FALSE(fs::exists(target) && read_file(target) != "precious");
    if (kind == Kind::File) {
      EXPECT_EQ(read_file(blocker), "precious");
    }
    // The earlier, acknowledged chunk is untouched by the refusal.
    EXPECT_EQ(read_file(rig.path(40)), bytes);
    // The refused frame does not count towards the own-profile total.
    EXPECT_EQ(rig.state.frames, 2u);
  }
}

TEST(Emitter, FrameAndBoundRangeChecks) {
  const FrameHeader plan = small_plan(1);
  const std::array<std::uint16_t, 6> p = {1, 2, 3, 4, 5, 6};
  // Six 15-bit patterns fill bits 0 to 89, so bit 90 is the lowest bit outside them.
  const unsigned __int128 top_bit = static_cast<unsigned __int128>(1) << 90;
  struct Case {
    unsigned __int128 frame;
    int bound;
    std::string failure;
  };
  // Bounds 0 through 12 are accepted; 13 and -1 are refused, as are frames with any bit set above
  // the six patterns.
  const std::vector<Case> cases = {
      {pack(p), 12, ""},
      {pack(p), 0, ""},
      {pack(p), 13, "RQ47H6CHUNK2: invalid static face bound"},
      {pack(p), -1, "RQ47H6CHUNK2: invalid static face bound"},
      {pack(p) | top_bit, 4, "Packed frame overflow"},
      {pack(p) | (static_cast<unsigned __int128>(1) << 127), 4, "Packed frame overflow"},
  };
  for (const Case& c : cases) {
    // Only used when the case succeeds; with a one-frame plan that chunk then closes and is
    // renamed.
    const std::string bytes = chunk_bytes(plan, 40, {{0, p, static_cast<std::uint8_t>(c.bound)}});
    Rig rig(plan, 50000, "CONTINUE " + sha256_hex(bytes) + "\n");
    EXPECT_EQ(failure_of([&] { rig.emitter->deliver(111111, c.frame, c.bound); }), c.failure);
    if (c.failure.empty()) {
      EXPECT_EQ(read_file(rig.path(40)), bytes);
    } else {
      // The chunk had been opened: it stays under its incomplete name.
      rig.emitter.reset();
      EXPECT_TRUE(fs::exists(rig.path(40, ".incomplete")));
      EXPECT_FALSE(fs::exists(rig.path(40)));
      // Only the 92-byte header reached the file; the refused frame wrote no record.
      EXPECT_EQ(read_file(rig.path(40, ".incomplete")).size(), 92u);
      EXPECT_EQ(rig.out.str(), "");
    }
  }
}

TEST(Emitter, HeaderIsValidatedWhenTheFirstChunkOpens) {
  struct Case {
    std::uint32_t profile;
    std::uint32_t family;
    std::uint64_t profile_frames;
    std::uint64_t family_first;
    std::uint64_t family_frames;
    std::string failure;
  };
  // Cases in turn: unknown profile, family 16, zero profile frames, more than 2^32 profile frames,
  // 4995 + 10 past the 5000 profile frames, an overflowing start, and a valid edge: family 15 with
  // frame 2^32 - 1, ending exactly at 2^32.
  const std::vector<Case> cases = {
      {6, 7, 5000, 0, 10, "RQ47H6CHUNK2: invalid multiplicity profile"},
      {111111, 16, 5000, 0, 10, "RQ47H6CHUNK2: invalid inner family"},
      {111111, 7, 0, 0, 10, "RQ47H6CHUNK2: profile frame IDs do not fit the canonical record"},
      {111111, 7, (1ull << 32) + 1, 0, 10,
       "RQ47H6CHUNK2: profile frame IDs do not fit the canonical record"},
      {111111, 7, 5000, 4995, 10, "RQ47H6CHUNK2: family interval outside the profile"},
      {111111, 7, 5000, UINT64_MAX, 10, "RQ47H6CHUNK2: family interval outside the profile"},
      {111111, 15, 1ull << 32, (1ull << 32) - 1, 1, ""},
  };
  for (const Case& c : cases) {
    FrameHeader plan = small_plan(c.family_frames);
    plan.profile = c.profile;
    plan.family = c.family;
    plan.profile_frames = c.profile_frames;
    plan.family_first = c.family_first;
    const std::array<std::uint16_t, 6> p = {1, 1, 1, 1, 1, 2};
    const std::string bytes = chunk_bytes(plan, c.family_first, {{0, p, 3}});
    Rig rig(plan, 50000, "CONTINUE " + sha256_hex(bytes) + "\n");
    EXPECT_EQ(
        failure_of([&] { rig.emitter->deliver(static_cast<std::int32_t>(c.profile), pack(p), 3); }),
        c.failure)
        << c.failure;
    if (c.failure.empty()) {
      EXPECT_EQ(read_file(rig.path(c.family_first)), bytes);
    } else {
      // Validation fails before any file is created, so the directory stays empty.
      EXPECT_TRUE(fs::is_empty(rig.directory));
    }
  }
}

TEST(Emitter, OriginalTypeOrdinalMustFitThirtyTwoBits) {
  const FrameHeader plan = small_plan(1);
  const std::array<std::uint16_t, 6> p = {1, 2, 3, 4, 5, 6};
  const std::string bytes = chunk_bytes(plan, 40, {{4294967295u, p, 3}});
  {
    Rig rig(plan, 50000, "CONTINUE " + sha256_hex(bytes) + "\n");
    // 2^32 - 1 is the largest ordinal that fits, so this frame takes it.
    rig.state.all_profiles_frames = 4294967295u;
    rig.emitter->deliver(111111, pack(p), 3);
    EXPECT_EQ(read_file(rig.path(40)), bytes);
    // The next delivery would take ordinal 2^32, so it is refused even though it belongs to
    // another profile.
    EXPECT_EQ(failure_of([&] { rig.emitter->deliver(21111, pack(p), 3); }),
              "Original type ordinal overflow");
  }
}

// The enumerator counts the frames of other profiles for the emitter, which numbers
// the frames of its own by that count; the frame that would take ordinal 2^32 still
// reaches the emitter and is refused. Two complementary patterns deliver 51, 42, 33,
// 42, 51.
TEST(Emitter, EnumeratorCountsTheOtherProfilesUpToTheOrdinalLimit) {
  TempDir data;
  test_support::MetadataRecord record;
  record.family = 7;
  record.patterns = {5, 0x7FFF ^ 5};
  record.adjacency = {{1}, {0}};
  const std::string metadata = data.write("metadata.txt", test_support::metadata_text({record}));
  const std::string faces =
      data.write("faces.txt", test_support::face_guard_text(7, {test_support::PLAIN_FACE}));
  // Planned at 3 while only 2 arrive, so the chunk never completes and no acknowledgment is ever
  // read.
  FrameHeader plan = small_plan(3);  // one frame more than delivered: the chunk stays open
  plan.profile = 42;
  const std::uint64_t limit = std::uint64_t{1} << 32;
  // Starting at 0 the five deliveries take ordinals 0 to 4; starting at 2^32 - 2 the 51 takes 2^32
  // - 2, the 42 takes 2^32 - 1, and the 33 would need 2^32.
  const std::vector<std::pair<std::uint64_t, std::string>> cases = {
      {0, ""}, {limit - 2, "Original type ordinal overflow"}};
  for (const auto& [start, failure] : cases) {
    rq47h6::SelectedType selected = rq47h6::read_metadata(7, metadata);
    rq47h6::Direct direct(selected.type, 1000000, 1e12, std::chrono::steady_clock::now(), faces);
    Rig rig(plan, 50000, "");
    rig.state.all_profiles_frames = start;
    spindle::Emitter& emitter = *rig.emitter;
    // Every delivery, of any profile, goes to the emitter, which does its own counting.
    direct.set_sink([&](std::int32_t profile, unsigned __int128 frame,
                        std::int32_t bound) { emitter.deliver(profile, frame, bound); },
                    emitter.selection());
    EXPECT_EQ(failure_of([&] { direct.run(); }), failure) << start;
    if (failure.empty()) {
      EXPECT_EQ(rig.state.all_profiles_frames, 5u);
      EXPECT_EQ(rig.state.frames, 2u);
      // The two own-profile frames are the second and fourth deliveries: ordinals 1 and 3.
      EXPECT_EQ(rig.state.first_ordinal, 1u);
      EXPECT_EQ(rig.state.last_ordinal, 3u);
    } else {
      // The 33 after the first 42 was the emitter's to refuse, not the enumerator's
      // to count.
      EXPECT_EQ(rig.state.all_profiles_frames, limit + 1);
      EXPECT_EQ(rig.state.frames, 1u);
      EXPECT_EQ(rig.state.last_ordinal, limit - 1);
    }
  }
}

TEST(Emitter, ControlByteInDirectoryLeavesTheBegunLine) {
  const FrameHeader plan = small_plan(1);
  const std::array<std::uint16_t, 6> p = {1, 2, 3, 4, 5, 6};
  // The subdirectory name holds a newline, so the path cannot be written into the announcement.
  Rig rig(plan, 50000, "", "bad\ndir");
  EXPECT_EQ(failure_of([&] { rig.emitter->deliver(111111, pack(p), 3); }), "Control byte in path");
  // The announcement is cut off right before the path: everything before it is already on out when
  // the refusal comes.
  EXPECT_EQ(rig.out.str(),
            "{\"type\":\"chunk\",\"profile\":111111,\"family\":7,\"first\":40,"
            "\"end\":41,\"frames\":1,\"chunk\":");
  // The chunk is renamed to its final name before it is announced.
  EXPECT_TRUE(fs::exists(rig.path(40)));
}

// A file-size limit makes the chunk's writes fail: mid-chunk when the buffer is
// flushed, or when the chunk is closed.
void write_under_size_limit(std::uint64_t frames) {
  // This runs in a death-test child, so the limit applies only to that process.
  limit_own_file_size(100);
  Rig rig(small_plan(frames), 50000, "");
  const std::string failure = failure_of([&] {
    for (std::uint64_t n = 0; n < frames; ++n)
      rig.emitter->deliver(111111, pack(frame_patterns(n)), 3);
  });
  // std::_Exit ends the process without destructors, so the emitter cannot tidy the incomplete
  // file before the check below.
  if (failure.empty()) std::_Exit(0);
  std::fprintf(stderr, "%s\n", failure.c_str());
  // Exit code 3 tells the parent that the chunk was left under its incomplete name, 4 that it was
  // not.
  std::_Exit(fs::exists(rig.path(40, ".incomplete")) ? 3 : 4);
}

TEST(EmitterDeathTest, WriteFailuresAreReported) {
  // 4000 frames (92 + 84000 bytes) exceed the limit while frames are still arriving; 10 frames
  // (302 bytes) stay buffered until the chunk is closed.
  const std::vector<std::pair<std::uint64_t, std::string>> cases = {
      {4000, "Frame write failed"},
      {10, "Chunk write or close failed"},
  };
  for (const auto& [frames, failure] : cases) {
    // Both cases must leave the incomplete file (code 3) and print their message on stderr.
    EXPECT_EXIT(write_under_size_limit(frames), testing::ExitedWithCode(3), failure);
  }
}

TEST(Summary, UnwritableOutputFails) {
  std::ostringstream out;
  // A bad stream makes every write fail, so the summary write must report it rather than end
  // quietly.
  out.setstate(std::ios::badbit);
  spindle::Operands operands;
  RepositoryRoot root;
  root.stand_in_sources(spindle::HASHED_SOURCES);
  WorkingDirectory cwd(root.path());
  EXPECT_EQ(failure_of([&] {
              spindle::write_summary(
                  out, operands, spindle::RunState{}, std::string(64, 'c'), [] { return 0.0; },
                  [] { return 0.0; });
            }),
            "Cannot write summary line");
}

TEST(Emitter, UnwritableAnnouncementIsNotAcknowledged) {
  const FrameHeader plan = small_plan(1);
  const std::array<std::uint16_t, 6> p = {1, 2, 3, 4, 5, 6};
  const std::string bytes = chunk_bytes(plan, 40, {{0, p, 3}});
  Rig rig(plan, 50000, "CONTINUE " + sha256_hex(bytes) + "\n");
  // The chunk file is complete and renamed, but its announcement cannot be written.
  rig.out.setstate(std::ios::badbit);
  EXPECT_EQ(failure_of([&] { rig.emitter->deliver(111111, pack(p), 3); }),
            "Cannot write chunk line");
  // No chunk is counted, and the acknowledgment stream is still at offset 0: nothing is read for a
  // chunk that was never announced.
  EXPECT_EQ(rig.state.chunks, 0u);
  EXPECT_EQ(rig.acks.tellg(), 0);
  EXPECT_EQ(read_file(rig.path(40)), bytes);
}

// A name that the existence test cannot see (a dangling link) is still never
// replaced: the rename refuses it and the chunk stays under its incomplete name.
TEST(Emitter, RenameNeverReplacesAnExistingName) {
  const FrameHeader plan = small_plan(1);
  const std::array<std::uint16_t, 6> p = {1, 2, 3, 4, 5, 6};
  const std::string bytes = chunk_bytes(plan, 40, {{0, p, 3}});
  Rig rig(plan, 50000, "CONTINUE " + sha256_hex(bytes) + "\n");
  const std::string target = (rig.dir.path() / "elsewhere").string();
  // A dangling link at the final name: fs::exists reports false, so only the rename can catch it.
  fs::create_symlink(target, rig.path(40));
  const std::string failure = failure_of([&] { rig.emitter->deliver(111111, pack(p), 3); });
  // The failure carries the system's text for an existing name, from the refused rename.
  EXPECT_NE(failure.find("File exists"), std::string::npos) << failure;
  EXPECT_TRUE(fs::is_symlink(rig.path(40)));
  // The link's target was never created, so the rename wrote nothing through it.
  EXPECT_FALSE(fs::exists(target));
  EXPECT_EQ(read_file(rig.path(40, ".incomplete")), bytes);
  EXPECT_EQ(rig.out.str(), "");
}

TEST(Emitter, ChunkThatCannotBeCreated) {
  const FrameHeader plan = small_plan(2);
  const std::array<std::uint16_t, 6> p = {1, 2, 3, 4, 5, 6};
  const std::string bytes = chunk_bytes(plan, 40, {{0, p, 3}});
  // chunk_frames 1 with two planned frames: the first delivery completes and acknowledges chunk
  // 40, and the second must create chunk 41.
  Rig rig(plan, 1, "CONTINUE " + sha256_hex(bytes) + "\n");
  rig.emitter->deliver(111111, pack(p), 3);
  fs::remove_all(rig.directory);  // the directory went away between two chunks
  EXPECT_EQ(failure_of([&] { rig.emitter->deliver(111111, pack(p), 3); }), "Cannot open chunk");
  // The failed open leaves no chunk marked open.
  EXPECT_FALSE(rig.emitter->chunk_open());
}

}  // namespace
