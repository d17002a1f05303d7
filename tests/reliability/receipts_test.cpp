// Faults around the receipts of assayer and sifter: a full disk while the receipt is
// written, a receipt that appears while assayer runs, inputs changed under assayer,
// hostile paths recorded in the receipt. assayer's inputs are synchronised through a
// named pipe at the coordinates path: assayer opens it three times (start digest,
// reading, final digest), and each opening is a point where the test acts.
#include <gtest/gtest.h>

#include <functional>

#include "programs.hpp"

namespace reliability {
namespace {

// A repository root with one real chunk: the first chunk of a spindle run of a small
// family, taken before spindle is stopped (the chunk is complete once announced).
class AssayerRoot : public Root {
 public:
  AssayerRoot() {
    // Plan numbers need not match: the run is stopped at its first chunk line.
    Child spindle({SPINDLE, "3111", "14", "1000000", "0", "1000000", "42", "1", "out", "300"},
                  in_root(path(), true));
    const auto line = spindle.next_line();
    if (!line) throw std::runtime_error("no chunk from spindle: " + spindle.err());
    chunk_ = json_text(*line, "chunk");
    digest_ = json_text(*line, "chunk_sha256");
    chunk_bytes_ = read(chunk_);
  }
  const std::string& chunk() const { return chunk_; }
  const std::string& digest() const { return digest_; }
  const std::string& chunk_bytes() const { return chunk_bytes_; }

  std::unique_ptr<Child> assayer(const std::string& coordinates, const std::string& receipt,
                                 rlim_t file_size_limit = RLIM_INFINITY) {
    return std::make_unique<Child>(
        std::vector<std::string>{ASSAYER, chunk_, coordinates, receipt, "manifest.txt"},
        in_root(path(), false, file_size_limit));
  }

  // Names in the root that were not there from the start.
  std::vector<std::string> new_entries() const {
    std::vector<std::string> names;
    for (const std::string& name : entries(path()))
      if (name != "hexagon" && name != "out" && name != "manifest.txt") names.push_back(name);
    return names;
  }

 private:
  std::string chunk_, digest_, chunk_bytes_;
};

// Serves contents[k] to the k-th opening of the named pipe by the child, after
// calling before(k); each opening is awaited until the child has closed it again.
void serve_pipe(Child& child, const fs::path& pipe, const std::vector<std::string>& contents,
                const std::function<void(std::size_t)>& before) {
  for (std::size_t k = 0; k < contents.size(); ++k) {
    int fd = -1;
    if (!wait_until(child, [&] {
          fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
          return fd >= 0;
        }))
      return;
    // The reader's own open completes only now; until then a second writer would
    // join this same opening.
    wait_until(child, [&] { return holds_open(child.pid(), pipe); });
    before(k);
    ::fcntl(fd, F_SETFL, 0);
    const std::string& bytes = contents[k];
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
    wait_until(child, [&] { return !holds_open(child.pid(), pipe); });
  }
}

// The checker itself: what it must refuse, so that a pass means something.
TEST(StrictJson, RefusesWhatAJsonReaderMayNotAccept) {
  EXPECT_EQ(strict_json("{\"a\":\"x\\u0001\\\"\\\\\",\"b\":[1,-2.5e+06]}"), "");
  for (const std::string& bad :
       {std::string("{\"a\":\"\x01\"}"), std::string("{\"a\":\"\n\"}"), std::string("{\"a\":NaN}"),
        std::string("{\"a\":1,\"a\":2}"), std::string("{\"a\":1} x"),
        std::string("{\"a\":\"\\q\"}"), std::string("{\"a\":\"\xff\"}"), std::string("{\"a\":1"),
        std::string("[1]")})
    EXPECT_NE(strict_json(bad), "") << bad;
}

TEST(AssayerFullDisk, ReceiptWriteFailsAndLeavesNothingBehind) {
  AssayerRoot r;
  auto assayer = r.assayer(COORDINATES, "receipt.json", 200);
  EXPECT_EQ(assayer->wait(), 1);
  EXPECT_EQ(assayer->err(), ASSAYER_FAILURE + "Canonicality receipt write failed\n");
  EXPECT_EQ(assayer->out(), "");
  EXPECT_EQ(r.new_entries(), std::vector<std::string>{});
  EXPECT_EQ(read_file(r.path() / r.chunk()), r.chunk_bytes());
}

TEST(AssayerRace, AReceiptAppearingDuringTheRunIsNeverReplaced) {
  AssayerRoot r;
  const std::string coordinates = read_file(r.path() / COORDINATES);
  ASSERT_EQ(::mkfifo((r.path() / "coordinates.pipe").c_str(), 0600), 0);
  auto assayer = r.assayer("coordinates.pipe", "receipt.json");
  // The existence test of the receipt path comes before the start digests.
  serve_pipe(*assayer, r.path() / "coordinates.pipe", {coordinates, coordinates, coordinates},
             [&](std::size_t k) {
               if (k == 1) write_file(r.path() / "receipt.json", "written by another process\n");
             });
  EXPECT_EQ(assayer->wait(), 1);
  EXPECT_EQ(assayer->err(), ASSAYER_FAILURE + "Refusing an existing canonicality receipt\n");
  EXPECT_EQ(read_file(r.path() / "receipt.json"), "written by another process\n");
  EXPECT_EQ(r.new_entries(), (std::vector<std::string>{"coordinates.pipe", "receipt.json"}));
}

// Each input is changed after its start digest: the chunk and the manifest are
// replaced while the coordinates are read, the coordinates give other bytes to the
// final digest. Without a change the same run passes.
class AssayerInputChanged : public testing::TestWithParam<const char*> {};

TEST_P(AssayerInputChanged, IsDetected) {
  const std::string input = GetParam();
  AssayerRoot r;
  const std::string coordinates = read_file(r.path() / COORDINATES);
  ASSERT_EQ(::mkfifo((r.path() / "coordinates.pipe").c_str(), 0600), 0);
  auto assayer = r.assayer("coordinates.pipe", "receipt.json");
  std::vector<std::string> served = {coordinates, coordinates, coordinates};
  if (input == "coordinates") served[2] += "\n";
  serve_pipe(*assayer, r.path() / "coordinates.pipe", served, [&](std::size_t k) {
    if (k != 1) return;
    if (input == "chunk") {
      // The last record's face bound, within its range: a valid chunk, other bytes.
      std::string bytes = read_file(r.path() / r.chunk());
      bytes.back() = static_cast<char>(bytes.back() == 0 ? 1 : 0);
      write_file(r.path() / "replacement", bytes);
      fs::rename(r.path() / "replacement", r.path() / r.chunk());
    } else if (input == "manifest") {
      write_file(r.path() / "replacement", "another manifest\n");
      fs::rename(r.path() / "replacement", r.path() / "manifest.txt");
    }
  });
  if (input == "none") {
    EXPECT_EQ(assayer->wait(), 0) << assayer->err();
    EXPECT_EQ(strict_json(read_file(r.path() / "receipt.json")), "");
  } else {
    EXPECT_EQ(assayer->wait(), 1);
    EXPECT_EQ(assayer->err(), ASSAYER_FAILURE + "Canonicality input changed during checking\n");
    EXPECT_FALSE(fs::exists(r.path() / "receipt.json"));
  }
}

INSTANTIATE_TEST_SUITE_P(Reliability, AssayerInputChanged,
                         testing::Values("chunk", "coordinates", "manifest", "none"));

// The coordinate path is recorded in the receipt; whatever bytes it holds, the
// receipt is strict JSON and gives the path back exactly.
TEST(AssayerHostilePaths, ReceiptIsStrictJsonAndKeepsThePath) {
  AssayerRoot r;
  const std::vector<std::string> names = {
      "quote\"d", "back\\slash",   "tab\tand\nnewline", std::string("control\x01\x1f\x7f", 10),
      "\"\\\"\\", "utf8-\xc3\xa9", "trailing\\"};
  int n = 0;
  for (const std::string& name : names) {
    fs::copy_file(r.path() / COORDINATES, r.path() / name);
    const std::string receipt = "receipt" + std::to_string(n++) + ".json";
    auto assayer = r.assayer(name, receipt);
    ASSERT_EQ(assayer->wait(), 0) << assayer->err();
    const std::string text = read_file(r.path() / receipt);
    EXPECT_EQ(strict_json(text, "coordinates_file"), "=" + name) << text;
  }
}

// Bytes that are not UTF-8 have no JSON spelling: such a coordinate path is refused
// before any work, and nothing is written.
TEST(AssayerHostilePaths, NonUtf8CoordinatePathIsRefused) {
  AssayerRoot r;
  for (const std::string name : {"latin1-\xe9", "cut-\xe2\x82", "surrogate-\xed\xa0\x80"}) {
    fs::copy_file(r.path() / COORDINATES, r.path() / name);
    auto assayer = r.assayer(name, "receipt.json");
    EXPECT_EQ(assayer->wait(), 1);
    EXPECT_EQ(assayer->err(), ASSAYER_FAILURE + "Path is not valid UTF-8\n");
    EXPECT_EQ(assayer->out(), "");
    EXPECT_FALSE(fs::exists(fs::symlink_status(r.path() / "receipt.json")));
    fs::remove(r.path() / name);
  }
}

// ---------------------------------------------------------------------------
// sifter

class SifterRoot : public TempDir {
 public:
  SifterRoot() {
    std::ifstream in(SOURCE_DIR / "pentagon/samples.txt");
    std::string rows, line;
    for (int i = 0; i < 12 && std::getline(in, line); ++i) rows += line + "\n";
    write("rows.txt", rows);
  }
  std::unique_ptr<Child> sifter(const std::string& receipt,
                                rlim_t file_size_limit = RLIM_INFINITY) {
    return std::make_unique<Child>(
        std::vector<std::string>{SIFTER, (SOURCE_DIR / "pentagon/types.txt").string(),
                                 (SOURCE_DIR / "pentagon/radials.txt").string(), "rows.txt",
                                 receipt},
        in_root(path(), false, file_size_limit));
  }
};

TEST(SifterFullDisk, PreviousReceiptSurvivesAFailedReplacement) {
  SifterRoot s;
  auto first = s.sifter("receipt.json");
  ASSERT_EQ(first->wait(), 0) << first->err();
  const std::string previous = read_file(s.path() / "receipt.json");
  EXPECT_EQ(strict_json(previous), "") << previous;

  auto second = s.sifter("receipt.json", 100);
  EXPECT_EQ(second->wait(), 1);
  EXPECT_EQ(second->err(), SIFTER_FAILURE + "Sample-check receipt write failure\n");
  EXPECT_EQ(second->out(), "");
  EXPECT_EQ(read_file(s.path() / "receipt.json"), previous);
  EXPECT_EQ(entries(s.path()), (std::vector<std::string>{"receipt.json", "rows.txt"}));
}

TEST(SifterHostilePaths, ReceiptAtAnyPathIsStrictJson) {
  SifterRoot s;
  for (const std::string name : {"quote\"d", "back\\slash", "new\nline\x01"}) {
    auto sifter = s.sifter(name);
    ASSERT_EQ(sifter->wait(), 0) << sifter->err();
    EXPECT_EQ(strict_json(read_file(s.path() / name)), "");
  }
}

}  // namespace
}  // namespace reliability
