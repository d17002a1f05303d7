// assayer end to end (the real binary in a temporary repository root) and its
// driver's units: the existence test of the receipt, the re-hash, the receipt file.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "assayer_fixtures.hpp"
#include "hexagon/shard_stream_v2/assayer.hpp"
#include "tests/support/json.hpp"
#include "tests/support/process.hpp"
#include "tests/support/repository.hpp"

namespace {

namespace fs = std::filesystem;
using fixtures::failure_of;
using fixtures::TempDir;
using test_support::RunResult;

// Runs assayer with `args` in `cwd`, no shell involved.
RunResult run_assayer_binary(const fs::path& cwd, const std::vector<std::string>& args) {
  // argv[0] is the built binary's path, and the arguments follow in order.
  std::vector<std::string> argv = {ASSAYER_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  test_support::RunOptions options;
  options.cwd = cwd;
  return test_support::run(argv, options);
}

std::string failure(const std::string& message) {
  // Every failure on standard error is one line that starts with this tag.
  return "V2_CHUNK_CANONICALITY_FAILED: " + message + "\n";
}

// The receipt's provenance members of the hashed sources in `root`, in the
// receipt's order: "auditor_source_sha256":"...",...
std::string source_digests(const TempDir& root) {
  // Members follow the order of HASHED_SOURCES and hash the root's copies; the trailing comma lets
  // the binary digest follow directly in the expected receipt.
  std::string text;
  for (const assayer::HashedSource& source : assayer::HASHED_SOURCES)
    text += std::string("\"") + source.key + "\":\"" + hash_file(root / source.path) + "\",";
  return text;
}

// A temporary root laid out like the repository: copies of the hashed sources, a
// coordinate file, a chunk of `frames` frames of one family, a manifest.
struct Root {
  test_support::RepositoryRoot dir;
  Family family;
  Actions actions;
  std::string chunk = "chunk.bin", coordinates = "coordinates.txt", manifest = "manifest.txt";

  explicit Root(const Family& f, std::size_t frames, std::uint32_t family_index = 5)
      : family(f), actions(derive(f)) {
    dir.copy_sources(assayer::HASHED_SOURCES);
    dir.write(coordinates, fixtures::coordinate_text(f, int(family_index)));
    dir.write(manifest, "manifest\n");
    // Frames start at 40 under profile 111111; the family range of 100 frames from 30, set below,
    // holds frames 40 to 40 + frames for every count used here, at most 20.
    const auto list = fixtures::canonical_frames(actions, 111111, frames);
    fixtures::ChunkHeader h = fixtures::header_for(actions, family_index, 111111, 40, frames);
    h.family_first = 30;
    h.family_frames = 100;
    dir.write(chunk, fixtures::chunk_bytes(h, fixtures::records_for(list, 40)));
  }
  RunResult run(const std::string& output = "receipt.json") const {
    // Paths are relative to the root, which is the binary's working directory.
    return run_assayer_binary(dir.path(), {chunk, coordinates, output, manifest});
  }
  // Files in the root besides the fixtures.
  std::vector<std::string> extra_files() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path())) {
      const std::string n = e.path().filename().string();
      // The hexagon entry is skipped along with the three fixtures, so what remains, such as a
      // receipt or a temporary, was created by a run.
      if (n != chunk && n != coordinates && n != manifest && n != "hexagon") names.push_back(n);
    }
    return names;
  }
};

TEST(AssayerDriver, Usage) {
  TempDir dir;
  const std::string usage = failure("Usage: assayer CHUNK COORDINATES OUTPUT_JSON SOURCE_MANIFEST");
  // Zero, three and five arguments all fail the same way.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"a", "b", "c"}, {"a", "b", "c", "d", "e"}}) {
    const RunResult r = run_assayer_binary(dir.path(), args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, usage);
  }
}

TEST(AssayerDriver, ExistingReceiptRefusedBeforeAnythingIsHashed) {
  TempDir dir;
  dir.write("empty.json", "");
  fs::create_directory(dir.path() / "directory");
  // The link points at nothing, so only a check that does not follow links sees it as existing.
  fs::create_symlink(dir / "nowhere", dir.path() / "dangling");
  for (const char* output : {"empty.json", "directory", "dangling"}) {
    // Every input is missing: any hashing would fail with "Cannot hash".
    const RunResult r =
        run_assayer_binary(dir.path(), {"no-chunk", "no-coords", output, "no-manifest"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, failure("Refusing an existing canonicality receipt")) << output;
  }
  // The refused empty file keeps its content.
  EXPECT_EQ(fixtures::read_file(dir / "empty.json"), "");
}

TEST(AssayerDriver, MissingInputsAreNamed) {
  const Root root(fixtures::convex_family(), 3);
  const RunResult chunk = run_assayer_binary(
      root.dir.path(), {"missing.chunk", root.coordinates, "r.json", root.manifest});
  // The message names the path as given on the command line.
  EXPECT_EQ(chunk.err, failure("Cannot hash missing.chunk"));
  const RunResult manifest =
      run_assayer_binary(root.dir.path(), {root.chunk, root.coordinates, "r.json", "gone"});
  EXPECT_EQ(manifest.err, failure("Cannot hash gone"));
  // No r.json and no temporary were left behind.
  EXPECT_TRUE(root.extra_files().empty());
}

TEST(AssayerDriver, PassLineAndReceipt) {
  const Root root(fixtures::two_action_family(), 3);
  const RunResult r = root.run();
  ASSERT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  // orbit_images = 6 × 2 actions × 3 frames = 36.
  EXPECT_EQ(r.out, "PASS frames=3 orbit_images=36\n");

  const std::string receipt = fixtures::read_file(root.dir / "receipt.json");
  const auto frames = fixtures::canonical_frames(root.actions, 111111, 3);
  // An order tag is the cycle word and the six packed patterns, each as a quoted decimal string.
  auto tag = [&](const fixtures::Patterns& p) {
    return "[\"" + decimal(fixtures::cycle_word(p, root.actions)) + "\",\"" +
           decimal(fixtures::pack(p.data(), 6)) + "\"]";
  };
  // Members must appear in exactly this order; 720 is 6!, and each hash covers a file of the root
  // or the binary itself.
  const std::string expected =
      std::string("{\"schema\":\"rq47-hex-shard-canonicality-v2\",\"status\":\"PASS\",") +
      "\"profile\":111111,\"family\":5,\"first\":40,\"end\":43,\"frames\":3," +
      "\"chunk_sha256\":\"" + hash_file(root.dir / root.chunk) + "\"," +
      "\"all_frames_canonical\":true,\"strict_order_tags\":true,\"duplicate_frames\":0," +
      "\"exact_duplicate_freedom_within_chunk\":true," + "\"first_order_tag\":" + tag(frames[0]) +
      ",\"last_order_tag\":" + tag(frames[2]) + "," +
      "\"first_original_type_ordinal\":1,\"last_original_type_ordinal\":7," +
      "\"inner_permutations_examined\":720,\"coordinate_derived_actions\":2," +
      "\"checked_orbit_images\":36,\"checked_cycle_orbit_images\":36," +
      "\"canonical_inner_word\":" + std::to_string(root.actions.canonical_inner_word) + "," +
      "\"source_manifest_sha256\":\"" + hash_file(root.dir / root.manifest) + "\"," +
      "\"coordinates_file\":\"coordinates.txt\"," + "\"coordinates_sha256\":\"" +
      hash_file(root.dir / root.coordinates) + "\"," + source_digests(root.dir) +
      "\"binary_sha256\":\"" + hash_file(ASSAYER_BINARY) + "\",\"seconds\":T}\n";
  // "seconds" is the last member: a plain non-negative number, then the end.
  EXPECT_EQ(test_support::with_clocks_as_t(receipt, {"seconds"}), expected);
  // Only the receipt was added, with no temporary beside it.
  EXPECT_EQ(root.extra_files(), std::vector<std::string>{"receipt.json"});

  // A second run on the same receipt path refuses to overwrite it.
  const RunResult again = root.run();
  EXPECT_EQ(again.err, failure("Refusing an existing canonicality receipt"));
  // The refused run leaves the first receipt byte for byte.
  EXPECT_EQ(fixtures::read_file(root.dir / "receipt.json"), receipt);
}

TEST(AssayerDriver, ReceiptIsJsonEvenForControlBytesInPaths) {
  const Root root(fixtures::convex_family(), 4, 0);
  // The name holds a newline, a tab, a quote and a backslash, all of which the receipt must
  // escape.
  const std::string odd = "coords\n\t\"\\.txt";
  fs::rename(root.dir / root.coordinates, root.dir / odd);
  const RunResult r =
      run_assayer_binary(root.dir.path(), {root.chunk, odd, "receipt.json", root.manifest});
  ASSERT_EQ(r.err, "");
  EXPECT_EQ(r.out, "PASS frames=4 orbit_images=288\n");
  const std::string receipt = root.dir.read("receipt.json");
  EXPECT_EQ(test_support::strict_json(receipt, "coordinates_file"), "=" + odd) << receipt;
  // The convex family has 12 actions, so 6 × 12 × 4 frames = 288.
  EXPECT_EQ(test_support::json_number(receipt, "checked_orbit_images"), 6u * 12 * 4);
  EXPECT_EQ(
      test_support::json_number(receipt, "frames"),
      test_support::json_number(receipt, "end") - test_support::json_number(receipt, "first"));
}

TEST(AssayerDriver, FailuresLeaveNoReceipt) {
  struct Case {
    const char* name;
    std::function<void(const Root&)> damage;
    std::string message;
  };
  std::vector<Case> cases = {
      {"truncated chunk", [](const Root& r) { r.dir.write(r.chunk, "RQ47H6CHUNK2"); },
       "RQ47H6CHUNK2: truncated input"},
      {"coordinates of another family",
       [](const Root& r) {
         // The family index 5 stays, but the points belong to another family, so their inner signs
         // disagree with the chunk's.
         r.dir.write(r.coordinates, fixtures::coordinate_text(fixtures::two_action_family(), 5));
       },
       "Chunk inner signs differ from independent integer coordinates"},
      {"hull label wrong",
       [](const Root& r) {
         Family f = r.family;
         // The convex hexagon labelled with hull size 5.
         f.hull_size = 5;
         r.dir.write(r.coordinates, fixtures::coordinate_text(f, 5));
       },
       "Coordinate hull size differs from source label"},
  };
  // One more case per hashed source, removing that copy from the root.
  for (const assayer::HashedSource& source : assayer::HASHED_SOURCES)
    cases.push_back({source.key,
                     [source](const Root& r) { fs::remove(r.dir.path() / source.path); },
                     std::string("Cannot hash ") + source.path});
  for (const Case& c : cases) {
    // A fresh root per case, so one case's damage does not carry over.
    const Root root(fixtures::convex_family(), 3);
    c.damage(root);
    const RunResult r = root.run();
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(r.err, failure(c.message)) << c.name;
    EXPECT_TRUE(root.extra_files().empty()) << c.name;
  }
}

TEST(AssayerDriver, CommittedCoordinateFile) {
  const std::string real = test_support::SOURCE_DIR / test_support::COORDINATES;
  for (std::uint32_t f : {0u, 9u, 15u}) {
    // The fixture text is replaced below by a byte copy of the committed file, so the run reads
    // and hashes that file, while the chunk is built from the family read out of it.
    const Root root(read_coordinates(real, f), 20, f);
    fs::remove(root.dir / root.coordinates);
    fs::copy_file(real, root.dir / root.coordinates);
    const RunResult r = root.run();
    EXPECT_EQ(r.err, "") << f;
    EXPECT_EQ(r.out, "PASS frames=20 orbit_images=" +
                         std::to_string(6 * root.actions.actions.size() * 20) + "\n");
  }
}

// /proc/self/stat of the running assayer changes while it works (page faults,
// clock ticks), standing in for a manifest rewritten during the run.
TEST(AssayerDriver, ChangedInputDetected) {
  const Root root(fixtures::convex_family(), 3);
  const RunResult r = run_assayer_binary(
      root.dir.path(), {root.chunk, root.coordinates, "receipt.json", "/proc/self/stat"});
  EXPECT_EQ(r.err, failure("Canonicality input changed during checking"));
  EXPECT_TRUE(root.extra_files().empty());
}

TEST(Stability, FirstChangedInputStopsTheRehash) {
  TempDir dir;
  const std::array<std::string, 3> paths{dir / "chunk", dir / "coordinates", dir / "manifest"};
  std::array<std::string, 3> digests;
  for (int i = 0; i < 3; ++i) {
    fixtures::write_file(paths[i], "content " + std::to_string(i));
    digests[i] = hash_file(paths[i]);
  }
  // Unchanged files pass.
  EXPECT_NO_THROW(require_unchanged(paths, digests));
  for (int changed = 0; changed < 3; ++changed) {
    // Restores all three files, since the previous round changed one and may have removed the
    // last.
    for (int i = 0; i < 3; ++i) fixtures::write_file(paths[i], "content " + std::to_string(i));
    fixtures::write_file(paths[changed], "changed");
    // A later input that is gone is never reached once an earlier one differs.
    if (changed < 2) fs::remove(paths[2]);
    // The message is about the change, never Cannot hash, so the rehash stops at the first file
    // that differs.
    EXPECT_EQ(failure_of<std::runtime_error>([&] { require_unchanged(paths, digests); }),
              "Canonicality input changed during checking")
        << changed;
  }
}

TEST(Receipt, CreatedOnlyWhereNothingExists) {
  TempDir dir;
  const std::string path = dir / "receipt.json";
  // A path with nothing there is written as given.
  create_receipt(path, "{\"a\":1}\n");
  EXPECT_EQ(fixtures::read_file(path), "{\"a\":1}\n");
  // Something appeared at the path after the start-up test: left untouched.
  struct Case {
    std::string path;
    const char* message;
  };
  const Case cases[] = {
      {path, "Refusing an existing canonicality receipt"},
      {dir / "missing-directory/receipt.json", "Cannot create canonicality receipt"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(failure_of<std::runtime_error>([&] { create_receipt(c.path, "{\"b\":2}\n"); }),
              c.message)
        << c.path;
  }
  // The first content survives both refusals, and no temporary remains in the directory.
  EXPECT_EQ(fixtures::read_file(path), "{\"a\":1}\n");
  EXPECT_EQ(test_support::entries(dir.path()), std::vector<std::string>{"receipt.json"});
}

// A write that fails part-way (here: the file size limit) leaves neither a partial
// receipt nor its temporary. Run in a child so the limit stays there; the limit
// leaves room for the message on standard error, which the death test keeps in a file.
void create_receipt_under_size_limit(const std::string& path) {
  // 64 bytes is less than the 100 written below, so the write fails part-way.
  test_support::limit_own_file_size(64);
  std::fprintf(stderr, "%s\n", failure_of<std::runtime_error>([&] {
                                 create_receipt(path, std::string(100, 'x'));
                               }).c_str());
  // _Exit ends the child at once with status 0, without exit handlers or destructors, so the death
  // test sees only the message line.
  std::_Exit(0);
}

TEST(ReceiptDeathTest, FailedWriteLeavesNothing) {
  TempDir dir;
  EXPECT_EXIT(create_receipt_under_size_limit(dir / "receipt.json"), testing::ExitedWithCode(0),
              "^Canonicality receipt write failed\n$");
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

}  // namespace
