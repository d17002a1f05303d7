// Faults injected into the real programs, each run in a temporary directory laid out
// like the repository root: a killed spindle, full disks, racing writers, inputs
// changed during a run, hostile paths. Whatever happens, no earlier output is lost or
// replaced, the failure ends in the one failure line, and every JSON text written is
// strict JSON.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <map>

#include "programs.hpp"

namespace reliability {
namespace {

// One of the smallest families; its profile 3111 fills several chunks of 5000.
constexpr int FAMILY = 14;
constexpr int PROFILE = 3111;
constexpr std::uint64_t CHUNK_FRAMES = 5000;

// The frame counts of the family, from framecount on the committed data.
struct Plan {
  std::uint64_t profile_frames = 0;
  std::uint64_t all_frames = 0;
};

const Plan& plan() {
  static const Plan p = [] {
    RunOptions options;
    options.cwd = SOURCE_DIR;
    const RunResult count = run({FRAMECOUNT, std::to_string(FAMILY)}, options);
    if (count.status != 0) throw std::runtime_error("framecount failed: " + count.err);
    const std::string& line = count.out;
    const std::string frames = line.substr(line.find("\"frames\":{"));
    return Plan{json_number(frames, std::to_string(PROFILE)),
                json_number(line, "all_profiles_frames")};
  }();
  return p;
}

std::string chunk_name(std::uint64_t first) { return chunk_file_name(FAMILY, first); }

// The repository root of one test, with spindle and assayer run in it.
class FaultRoot : public Root {
 public:
  fs::path out() const { return path() / "out"; }

  std::unique_ptr<Child> spindle(std::uint64_t chunk_frames = CHUNK_FRAMES,
                                 const std::string& output = "out",
                                 bool killed_past_file_size_limit = false) {
    const Plan& p = plan();
    RunOptions options = in_root(path(), true);
    options.killed_past_file_size_limit = killed_past_file_size_limit;
    return std::make_unique<Child>(
        std::vector<std::string>{
            SPINDLE, std::to_string(PROFILE), std::to_string(FAMILY),
            std::to_string(p.profile_frames), "0", std::to_string(p.profile_frames), "42",
            std::to_string(p.all_frames), output, std::to_string(chunk_frames)},
        options);
  }

  // assayer on a chunk; returns (status, failure text, receipt text).
  struct Assay {
    int status;
    std::string err;
    std::string receipt;
  };
  Assay assay(const fs::path& chunk, const std::string& receipt_name) {
    Child assayer({ASSAYER, chunk.string(), COORDINATES, receipt_name, "manifest.txt"},
                  in_root(path()));
    const int status = assayer.wait();
    const fs::path receipt = path() / receipt_name;
    return {status, assayer.err(), fs::exists(receipt) ? read_file(receipt) : ""};
  }
};

// Every announced chunk is intact: its digest is the announced one, and assayer
// passes it with a strict-JSON receipt recording that digest.
void expect_chunks_verified(FaultRoot& root, const std::vector<std::string>& chunk_lines) {
  int n = 0;
  for (const std::string& line : chunk_lines) {
    EXPECT_EQ(strict_json(line), "") << line;
    const fs::path chunk = json_text(line, "chunk");
    const std::string receipt = "receipt" + std::to_string(n++) + ".json";
    const FaultRoot::Assay a = root.assay(chunk, receipt);
    EXPECT_EQ(a.status, 0) << a.err;
    EXPECT_EQ(strict_json(a.receipt), "") << a.receipt;
    EXPECT_EQ(json_text(a.receipt, "chunk_sha256"), json_text(line, "chunk_sha256"));
  }
}

// ---------------------------------------------------------------------------
// spindle killed

// Killed while it writes its second chunk, or while it waits for the acknowledgment
// of its first. Mid-chunk the kill is the kernel's: before the first chunk is
// acknowledged the file-size limit is lowered into the second chunk, and spindle's
// first write past it ends it by SIGXFSZ, at a known byte whatever its buffering. (A
// SIGKILL sent from here would have to land in the moments while that chunk is open
// and has bytes.)
enum class KillPoint { MidChunk, AtAcknowledgment };

class SpindleKilled : public testing::TestWithParam<KillPoint> {};

TEST_P(SpindleKilled, CompletedChunksStayVerifiableAndTheOpenOneIncomplete) {
  ASSERT_GT(plan().profile_frames, 2 * CHUNK_FRAMES);
  const bool mid_chunk = GetParam() == KillPoint::MidChunk;
  FaultRoot root;
  auto spindle = root.spindle(CHUNK_FRAMES, "out", mid_chunk);
  const auto first = spindle->next_line();
  ASSERT_TRUE(first) << spindle->err();
  std::vector<std::string> expected = {chunk_name(0)};
  if (mid_chunk) {
    constexpr rlim_t KILLED_AT = 4096;  // past the header, well before the chunk's end
    spindle->limit_file_size(KILLED_AT);
    spindle->send(acknowledgment(*first));
    EXPECT_EQ(spindle->wait(), 128 + SIGXFSZ);
    expected.push_back(chunk_name(CHUNK_FRAMES) + ".incomplete");
    EXPECT_EQ(fs::file_size(root.out() / expected.back()), KILLED_AT);
  } else {
    ::kill(spindle->pid(), SIGKILL);
    EXPECT_EQ(spindle->wait(), 128 + SIGKILL);
  }
  EXPECT_EQ(entries(root.out()), expected);
  EXPECT_EQ(spindle->err(), "");
  EXPECT_FALSE(spindle->next_line(std::chrono::seconds(0)));
  expect_chunks_verified(root, {*first});
}

INSTANTIATE_TEST_SUITE_P(Reliability, SpindleKilled,
                         testing::Values(KillPoint::MidChunk, KillPoint::AtAcknowledgment));

// ---------------------------------------------------------------------------
// Full disk (a file-size limit, lowered while the program waits)

// A chunk larger than the write buffer fails at a record's write, a smaller one when
// it is closed.
struct ChunkWrite {
  std::uint64_t chunk_frames;
  const char* message;
};

class SpindleFullDiskChunk : public testing::TestWithParam<ChunkWrite> {};

TEST_P(SpindleFullDiskChunk, FailsAfterTheFirstChunkWasAnnounced) {
  const std::uint64_t frames = GetParam().chunk_frames;
  FaultRoot root;
  auto spindle = root.spindle(frames);
  const auto first = spindle->next_line();
  ASSERT_TRUE(first) << spindle->err();
  spindle->limit_file_size(1000);
  spindle->send(acknowledgment(*first));
  EXPECT_EQ(spindle->wait(), 1);
  EXPECT_EQ(spindle->err(), SPINDLE_FAILURE + GetParam().message + "\n");
  EXPECT_EQ(spindle->out(), *first + "\n");
  EXPECT_EQ(entries(root.out()),
            (std::vector<std::string>{chunk_name(0), chunk_name(frames) + ".incomplete"}));
  expect_chunks_verified(root, {*first});
}

INSTANTIATE_TEST_SUITE_P(Reliability, SpindleFullDiskChunk,
                         testing::Values(ChunkWrite{5000, "Frame write failed"},
                                         ChunkWrite{1000, "Chunk write or close failed"}));

TEST(SpindleFullDisk, SummaryWriteFailsAfterEveryChunkWasAcknowledged) {
  FaultRoot root;
  auto spindle = root.spindle();
  std::vector<std::string> lines;
  while (auto line = spindle->next_line()) {
    lines.push_back(*line);
    // Before the last acknowledgment, standard output may not grow any more.
    if (json_number(*line, "end") == plan().profile_frames)
      spindle->limit_file_size(spindle->out_size());
    spindle->send(acknowledgment(*line));
  }
  EXPECT_EQ(spindle->wait(), 1);
  EXPECT_EQ(spindle->err(), SPINDLE_FAILURE + "Cannot write summary line\n");
  std::string announced;
  std::vector<std::string> names;
  for (const std::string& line : lines) {
    announced += line + "\n";
    names.push_back(fs::path(json_text(line, "chunk")).filename().string());
  }
  EXPECT_EQ(spindle->out(), announced);
  EXPECT_EQ(entries(root.out()), names);
  expect_chunks_verified(root, lines);
}

// ---------------------------------------------------------------------------
// Racing writers at the next chunk's names

class SpindleRace : public testing::TestWithParam<const char*> {};

TEST_P(SpindleRace, AFileAtTheNextChunkNameIsNeverReplaced) {
  FaultRoot root;
  auto spindle = root.spindle();
  const auto first = spindle->next_line();
  ASSERT_TRUE(first) << spindle->err();
  const std::string racer = chunk_name(CHUNK_FRAMES) + GetParam();
  write_file(root.out() / racer, "written by another process\n");
  spindle->send(acknowledgment(*first));
  EXPECT_EQ(spindle->wait(), 1);
  EXPECT_EQ(spindle->err(), SPINDLE_FAILURE + "Refusing existing chunk\n");
  EXPECT_EQ(read_file(root.out() / racer), "written by another process\n");
  std::vector<std::string> expected = {chunk_name(0), racer};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(entries(root.out()), expected);
  expect_chunks_verified(root, {*first});
}

INSTANTIATE_TEST_SUITE_P(Reliability, SpindleRace, testing::Values("", ".incomplete"));

// ---------------------------------------------------------------------------
// Metadata rewritten during the run

struct MetadataRewrite {
  const char* name;
  bool same_bytes;
};

class SpindleMetadata : public testing::TestWithParam<MetadataRewrite> {};

TEST_P(SpindleMetadata, ChangedBytesFailAndIdenticalBytesPass) {
  FaultRoot root;
  auto spindle = root.spindle();
  const fs::path metadata = root.path() / METADATA;
  const std::string bytes = read_file(metadata);
  std::vector<std::string> lines;
  while (auto line = spindle->next_line()) {
    lines.push_back(*line);
    if (lines.size() == 1) {
      // Replaced as an editor would: a new file renamed over the old one.
      write_file(metadata.string() + ".new", GetParam().same_bytes ? bytes : bytes + "\n");
      fs::rename(metadata.string() + ".new", metadata);
    }
    if (is_chunk_line(*line)) spindle->send(acknowledgment(*line));
  }
  ASSERT_FALSE(lines.empty());
  if (GetParam().same_bytes) {
    EXPECT_EQ(spindle->wait(), 0) << spindle->err();
    EXPECT_EQ(spindle->err(), "");
    EXPECT_EQ(strict_json(lines.back()), "") << lines.back();
    EXPECT_EQ(json_text(lines.back(), "status"), "FRAME_GENERATION_COMPLETE");
  } else {
    EXPECT_EQ(spindle->wait(), 1);
    EXPECT_EQ(spindle->err(), SPINDLE_FAILURE + "Metadata changed during generation\n");
    EXPECT_EQ(lines.back().find("family_end"), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(Reliability, SpindleMetadata,
                         testing::Values(MetadataRewrite{"changed", false},
                                         MetadataRewrite{"identical", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Hostile output directories: quotes and backslashes are escaped in the chunk lines;
// a control byte or bytes that are not UTF-8 are refused while the chunk line is
// written, which leaves that line begun and unterminated (never a line a controller
// reads) and the chunk in place.

TEST(SpindleHostilePaths, ChunkLinesAreStrictJsonAndKeepThePath) {
  for (const std::string name : {"quote\"d", "back\\slash", "\"\\\"\\", "utf8-\xc3\xa9"}) {
    FaultRoot root;
    fs::create_directory(root.path() / name);
    auto spindle = root.spindle(50000, name);
    std::vector<std::string> lines;
    while (auto line = spindle->next_line()) {
      lines.push_back(*line);
      if (is_chunk_line(*line)) spindle->send(acknowledgment(*line));
    }
    ASSERT_EQ(spindle->wait(), 0) << spindle->err();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(strict_json(lines[0], "chunk"), "=" + name + "/" + chunk_name(0)) << lines[0];
    EXPECT_EQ(strict_json(lines[1]), "") << lines[1];
  }
}

TEST(SpindleHostilePaths, UnspellableOutputDirectoryFailsWithoutALine) {
  const std::pair<std::string, std::string> cases[] = {
      {"new\nline", "Control byte in path"},
      {"latin1-\xe9", "Path is not valid UTF-8"},
      {"overlong-\xc0\xaf", "Path is not valid UTF-8"},
  };
  for (const auto& [name, message] : cases) {
    SCOPED_TRACE(message);
    FaultRoot root;
    fs::create_directory(root.path() / name);
    auto spindle = root.spindle(50000, name);
    EXPECT_FALSE(spindle->next_line());
    EXPECT_EQ(spindle->wait(), 1);
    EXPECT_EQ(spindle->err(), SPINDLE_FAILURE + message + "\n");
    EXPECT_EQ(spindle->out().find('\n'), std::string::npos);
    EXPECT_EQ(entries(root.path() / name), std::vector<std::string>{chunk_name(0)});
  }
}

}  // namespace
}  // namespace reliability
