#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "assayer_fixtures.hpp"
#include "hexagon/shard_stream_v2/assayer.hpp"

namespace {

namespace fs = std::filesystem;
using fixtures::TempDir;

const char* const SOURCES[] = {"hexagon/shard_stream_v2/assayer.cpp",
                               "hexagon/audit_canonical_frames.cpp",
                               "hexagon/shard_stream_v2/frame_source.cpp"};

struct Result {
  int status = -1;
  std::string out, err;
};

// Runs assayer with `args` in `cwd`, no shell involved.
Result run_assayer_binary(const fs::path& cwd, const std::vector<std::string>& args) {
  const std::string out_path = (cwd / ".stdout").string(), err_path = (cwd / ".stderr").string();
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(cwd.c_str()) != 0) ::_exit(127);
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(out, 1);
    ::dup2(err, 2);
    std::vector<char*> argv{const_cast<char*>(ASSAYER_BINARY)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(ASSAYER_BINARY, argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  Result r;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = fixtures::read_file(out_path);
  r.err = fixtures::read_file(err_path);
  fs::remove(out_path);
  fs::remove(err_path);
  return r;
}

std::string failure(const std::string& message) {
  return "V2_CHUNK_CANONICALITY_FAILED: " + message + "\n";
}

// A temporary root laid out like the repository: the three hashed sources, a
// coordinate file, a chunk of `frames` frames of one family, a manifest.
struct Root {
  TempDir dir;
  Family family;
  Actions actions;
  std::string chunk = "chunk.bin", coordinates = "coordinates.txt", manifest = "manifest.txt";

  explicit Root(const Family& f, std::size_t frames, std::uint32_t family_index = 5)
      : family(f), actions(derive(f)) {
    for (const char* source : SOURCES) {
      fs::create_directories((dir.path() / source).parent_path());
      fs::copy_file(fs::path(RQ47_SOURCE_DIR) / source, dir.path() / source);
    }
    fixtures::write_file(dir / coordinates, fixtures::coordinate_text(f, int(family_index)));
    fixtures::write_file(dir / manifest, "manifest\n");
    const auto list = fixtures::canonical_frames(actions, 111111, frames);
    fixtures::ChunkHeader h = fixtures::header_for(actions, family_index, 111111, 40, frames);
    h.family_first = 30;
    h.family_frames = 100;
    fixtures::write_file(dir / chunk, fixtures::chunk_bytes(h, fixtures::records_for(list, 40)));
  }
  Result run(const std::string& output = "receipt.json") const {
    return run_assayer_binary(dir.path(), {chunk, coordinates, output, manifest});
  }
  // Files in the root besides the fixtures.
  std::vector<std::string> extra_files() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path())) {
      const std::string n = e.path().filename().string();
      if (n != chunk && n != coordinates && n != manifest && n != "hexagon") names.push_back(n);
    }
    return names;
  }
};

TEST(AssayerDriver, Usage) {
  TempDir dir;
  const std::string usage = failure("Usage: assayer CHUNK COORDINATES OUTPUT_JSON SOURCE_MANIFEST");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"a", "b", "c"}, {"a", "b", "c", "d", "e"}}) {
    const Result r = run_assayer_binary(dir.path(), args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, usage);
  }
}

TEST(AssayerDriver, ExistingReceiptRefusedBeforeAnythingIsHashed) {
  TempDir dir;
  fixtures::write_file(dir / "empty.json", "");
  fs::create_directory(dir.path() / "directory");
  fs::create_symlink(dir / "nowhere", dir.path() / "dangling");
  for (const char* output : {"empty.json", "directory", "dangling"}) {
    // Every input is missing: any hashing would fail with "Cannot hash".
    const Result r =
        run_assayer_binary(dir.path(), {"no-chunk", "no-coords", output, "no-manifest"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, failure("Refusing an existing canonicality receipt")) << output;
  }
  EXPECT_EQ(fixtures::read_file(dir / "empty.json"), "");
}

TEST(AssayerDriver, MissingInputsAreNamed) {
  const Root root(fixtures::convex_family(), 3);
  const Result chunk = run_assayer_binary(
      root.dir.path(), {"missing.chunk", root.coordinates, "r.json", root.manifest});
  EXPECT_EQ(chunk.err, failure("Cannot hash missing.chunk"));
  const Result manifest =
      run_assayer_binary(root.dir.path(), {root.chunk, root.coordinates, "r.json", "gone"});
  EXPECT_EQ(manifest.err, failure("Cannot hash gone"));
  EXPECT_TRUE(root.extra_files().empty());
}

TEST(AssayerDriver, PassLineAndReceipt) {
  const Root root(fixtures::two_action_family(), 3);
  const Result r = root.run();
  ASSERT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "PASS frames=3 orbit_images=36\n");

  const std::string receipt = fixtures::read_file(root.dir / "receipt.json");
  const auto frames = fixtures::canonical_frames(root.actions, 111111, 3);
  auto tag = [&](const fixtures::Patterns& p) {
    return "[\"" + decimal(fixtures::cycle_word(p, root.actions)) + "\",\"" +
           decimal(fixtures::pack(p.data(), 6)) + "\"]";
  };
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
      hash_file(root.dir / root.coordinates) + "\"," + "\"auditor_source_sha256\":\"" +
      hash_file(root.dir / SOURCES[0]) + "\"," + "\"canonicality_base_source_sha256\":\"" +
      hash_file(root.dir / SOURCES[1]) + "\"," + "\"frame_source_sha256\":\"" +
      hash_file(root.dir / SOURCES[2]) + "\"," + "\"binary_sha256\":\"" +
      hash_file(ASSAYER_BINARY) + "\",\"seconds\":";
  ASSERT_EQ(receipt.substr(0, expected.size()), expected);
  // "seconds" is the last member: a plain non-negative number, then the end.
  const std::string seconds = receipt.substr(expected.size());
  ASSERT_GE(seconds.size(), 3u);
  EXPECT_EQ(seconds.substr(seconds.size() - 2), "}\n");
  const std::string number = seconds.substr(0, seconds.size() - 2);
  EXPECT_EQ(number.find_first_not_of("0123456789.e-"), std::string::npos) << number;
  char* end = nullptr;
  EXPECT_GE(std::strtod(number.c_str(), &end), 0.0);
  EXPECT_EQ(end, number.c_str() + number.size()) << number;
  EXPECT_EQ(root.extra_files(), std::vector<std::string>{"receipt.json"});

  // A second run on the same receipt path refuses to overwrite it.
  const Result again = root.run();
  EXPECT_EQ(again.err, failure("Refusing an existing canonicality receipt"));
  EXPECT_EQ(fixtures::read_file(root.dir / "receipt.json"), receipt);
}

TEST(AssayerDriver, ReceiptIsJsonEvenForControlBytesInPaths) {
  const Root root(fixtures::convex_family(), 4, 0);
  const std::string odd = "coords\n\t\"\\.txt";
  fs::rename(root.dir / root.coordinates, root.dir / odd);
  const Result r =
      run_assayer_binary(root.dir.path(), {root.chunk, odd, "receipt.json", root.manifest});
  ASSERT_EQ(r.err, "");
  EXPECT_EQ(r.out, "PASS frames=4 orbit_images=288\n");
  const std::string check =
      "cd '" + root.dir.path().string() +
      "' && python3 -c 'import json,sys; r=json.load(open(\"receipt.json\"));"
      " sys.exit(0 if r[\"coordinates_file\"]==\"coords\\n\\t\\\"\\\\.txt\" and"
      " r[\"checked_orbit_images\"]==6*12*4 and r[\"frames\"]==r[\"end\"]-r[\"first\"]"
      " else 1)'";
  const int status = std::system(check.c_str());
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127) GTEST_SKIP() << "no python3";
  EXPECT_EQ(status, 0) << fixtures::read_file(root.dir / "receipt.json");
}

TEST(AssayerDriver, FailuresLeaveNoReceipt) {
  struct Case {
    const char* name;
    std::function<void(const Root&)> damage;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"base canonicality source missing",
       [](const Root& r) { fs::remove(r.dir.path() / SOURCES[1]); },
       "Cannot hash hexagon/audit_canonical_frames.cpp"},
      {"auditor source missing", [](const Root& r) { fs::remove(r.dir.path() / SOURCES[0]); },
       "Cannot hash hexagon/shard_stream_v2/assayer.cpp"},
      {"truncated chunk",
       [](const Root& r) { fixtures::write_file(r.dir / r.chunk, "RQ47H6CHUNK2"); },
       "RQ47H6CHUNK2: truncated input"},
      {"coordinates of another family",
       [](const Root& r) {
         fixtures::write_file(r.dir / r.coordinates,
                              fixtures::coordinate_text(fixtures::two_action_family(), 5));
       },
       "Chunk inner signs differ from independent integer coordinates"},
      {"hull label wrong",
       [](const Root& r) {
         Family f = r.family;
         f.hull_size = 5;
         fixtures::write_file(r.dir / r.coordinates, fixtures::coordinate_text(f, 5));
       },
       "Coordinate hull size differs from source label"},
  };
  for (const Case& c : cases) {
    const Root root(fixtures::convex_family(), 3);
    c.damage(root);
    const Result r = root.run();
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(r.err, failure(c.message)) << c.name;
    EXPECT_TRUE(root.extra_files().empty()) << c.name;
  }
}

TEST(AssayerDriver, CommittedCoordinateFile) {
  const std::string real = std::string(RQ47_SOURCE_DIR) + "/hexagon/coordinates.txt";
  for (std::uint32_t f : {0u, 9u, 15u}) {
    const Root root(read_coordinates(real, f), 20, f);
    fs::remove(root.dir / root.coordinates);
    fs::copy_file(real, root.dir / root.coordinates);
    const Result r = root.run();
    EXPECT_EQ(r.err, "") << f;
    EXPECT_EQ(r.out, "PASS frames=20 orbit_images=" +
                         std::to_string(6 * root.actions.actions.size() * 20) + "\n");
  }
}

// /proc/self/stat of the running assayer changes while it works (page faults,
// clock ticks), standing in for a manifest rewritten during the run.
TEST(AssayerDriver, ChangedInputDetected) {
  const Root root(fixtures::convex_family(), 3);
  const Result r = run_assayer_binary(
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
  EXPECT_NO_THROW(require_unchanged(paths, digests));
  for (int changed = 0; changed < 3; ++changed) {
    for (int i = 0; i < 3; ++i) fixtures::write_file(paths[i], "content " + std::to_string(i));
    fixtures::write_file(paths[changed], "changed");
    // A later input that is gone is never reached once an earlier one differs.
    if (changed < 2) fs::remove(paths[2]);
    try {
      require_unchanged(paths, digests);
      ADD_FAILURE() << changed;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Canonicality input changed during checking") << changed;
    }
  }
}

TEST(Receipt, CreatedOnlyWhereNothingExists) {
  TempDir dir;
  const std::string path = dir / "receipt.json";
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
    try {
      create_receipt(c.path, "{\"b\":2}\n");
      ADD_FAILURE() << c.path;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  EXPECT_EQ(fixtures::read_file(path), "{\"a\":1}\n");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"receipt.json"});
}

// A write that fails part-way (here: the file size limit) leaves neither a partial
// receipt nor its temporary. Run in a child so the limit stays there.
TEST(Receipt, FailedWriteLeavesNothing) {
  TempDir dir;
  const std::string path = dir / "receipt.json";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{10, 10};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    try {
      create_receipt(path, std::string(100, 'x'));
    } catch (const std::runtime_error& e) {
      ::_exit(std::string(e.what()) == "Canonicality receipt write failed" ? 0 : 2);
    }
    ::_exit(3);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

}  // namespace
