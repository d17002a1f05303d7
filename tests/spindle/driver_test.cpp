// spindle's helpers and driver pieces: digests, quoting, number formats, operands,
// the output directory, the final checks and the summary line.
#include <gtest/gtest.h>

#include <optional>
#include <sstream>

#include "hexagon/shard_stream_v2/spindle.hpp"
#include "support.hpp"

namespace {

using namespace spindle_test;
using spindle::Operands;

// ---------------------------------------------------------------------------

std::string patterned(std::size_t n) {
  std::string bytes(n, '\0');
  // Byte i is i mod 251. Since 251 does not divide 65536, bytes at the same offset in consecutive
  // 65536-byte spans differ.
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>(i % 251);
  return bytes;
}

TEST(HashFile, DigestsAcrossBlockBoundaries) {
  struct Case {
    std::size_t size;
    const char* digest;  // from an independent tool
  };
  // The sizes are zero, 65536, one past it, and twice it.
  const std::vector<Case> cases = {
      {0, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {65536, "4b640d85ab3ba30fd02c9fc9db4a8928f416322ad27022ea58a65aaee68a4df2"},
      {65537, "237356e18b503616912abb8ffaed3a72591e397d4ac294c4637917d48a3f529d"},
      {131072, "feb1e4409d009e0ec502eaabe321f86b5197a881e9b765252ec8a75d6957596d"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    // Each size gets its own file in one shared directory.
    const fs::path path = dir.path() / (std::to_string(c.size) + ".bin");
    write_file(path, patterned(c.size));
    EXPECT_EQ(spindle::hash_file_v2(path.string()), c.digest) << c.size;
  }
}

TEST(HashFile, UnreadableInputsFail) {
  TempDir dir;
  EXPECT_EQ(failure_of([&] { spindle::hash_file_v2((dir.path() / "missing").string()); }),
            "Cannot hash file");
  // A directory opens but cannot be read: never the digest of nothing.
  EXPECT_EQ(failure_of([&] { spindle::hash_file_v2(dir.str()); }), "SHA input read error");
}

TEST(JsonQuote, EscapesOnlyQuoteAndBackslash) {
  struct Case {
    std::string text;
    std::string quoted;  // empty: refused with `failure`
    std::string failure = "";
  };
  // An empty quoted field marks a refusal; the empty text itself still has a non-empty quoted
  // form. Bytes below 0x20, including NUL and tab, are refused, while 0x7f, space and tilde pass.
  // "\x7f\x80\xff" fails on UTF-8 rather than on control bytes, since 0x7f alone is accepted.
  const std::vector<Case> cases = {
      {"", "\"\""},
      {"\"", "\"\\\"\""},
      {"a\\b", "\"a\\\\b\""},
      {"out/family07_000000120000.chunk", "\"out/family07_000000120000.chunk\""},
      {"\x7f", "\"\x7f\""},
      {"caf\xc3\xa9/\xf0\x9f\x8e\xb2", "\"caf\xc3\xa9/\xf0\x9f\x8e\xb2\""},
      {" ~", "\" ~\""},
      {"a\nb", "", "Control byte in path"},
      {std::string("a\0b", 3), "", "Control byte in path"},
      {"\x1f", "", "Control byte in path"},
      {"\t", "", "Control byte in path"},
      // JSON has no way to name bytes that are not UTF-8 text.
      {"\x7f\x80\xff", "", "Path is not valid UTF-8"},
      {"out\xe9/", "", "Path is not valid UTF-8"},
  };
  for (const Case& c : cases) {
    if (c.quoted.empty()) {
      EXPECT_EQ(failure_of([&] { spindle::json_quote_v2(c.text); }), c.failure);
    } else {
      EXPECT_EQ(spindle::json_quote_v2(c.text), c.quoted);
    }
  }
}

TEST(FormatGeneral, SixSignificantDigits) {
  // Six significant digits with trailing zeros dropped, in exponent form when the exponent is
  // below -4 or at least 6, matching printf's %g. 999999.5 rounds up to 1e+06 at six digits.
  const std::vector<std::pair<double, std::string>> cases = {
      {0.5, "0.5"},         {12.345678, "12.3457"},     {0.000123, "0.000123"},
      {0.00001, "1e-05"},   {1234567.0, "1.23457e+06"}, {0.0, "0"},
      {100000.0, "100000"}, {999999.5, "1e+06"},        {2.0, "2"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(spindle::format_general(value), text) << text;
}

// ---------------------------------------------------------------------------

struct OperandCase {
  std::vector<std::string> args;
  // An empty failure means the parse must succeed; the optional fields are compared only when set.
  std::string failure;                  // empty: accepted
  std::optional<std::uint64_t> family;  // checked when set
  std::optional<std::uint64_t> keys;
  std::optional<std::uint64_t> chunk_frames;
};

std::vector<std::string> operands(std::string profile, std::string family, std::string frames,
                                  std::string keys, std::string all, std::string chunk = "-") {
  // Eight operands, or nine when a chunk is given: the third and fourth are fixed at "5000" and
  // "0", and "out" is always the output directory.
  std::vector<std::string> args = {profile, family, "5000", "0", frames, keys, all, "out"};
  if (chunk != "-") args.push_back(chunk);
  return args;
}

TEST(ParseOperands, Table) {
  const std::string usage = spindle::USAGE;
  // Seven, ten and zero operands get the usage text, and an omitted chunk defaults to 50000.
  // Numbers parse by prefix, so "7x" gives 7 and " \t+12abc" gives 12. Keys "-1" wraps to
  // UINT64_MAX while 2^64 fails. Profile and family stop at 4294967295, and the chunk must be 1 to
  // 50000.
  const std::vector<OperandCase> cases = {
      {{"1", "2", "3", "4", "5", "6", "7"}, usage, {}, {}, {}},
      {{"1", "2", "3", "4", "5", "6", "7", "d", "9", "10"}, usage, {}, {}, {}},
      {{}, usage, {}, {}, {}},
      {operands("111111", "7", "10", "0", "10"), "", 7, 0, 50000},
      {operands("111111", "7x", "10", "0", "10", "50000"), "", 7, 0, 50000},
      {operands("111111", " \t+12abc", "10", "0", "10", "1"), "", 12, 0, 1},
      {operands("111111", "x7", "10", "0", "10"), "stoul", {}, {}, {}},
      {operands("", "7", "10", "0", "10"), "stoul", {}, {}, {}},
      {operands("111111", "7", "", "0", "10"), "stoull", {}, {}, {}},
      {operands("111111", "7", "10", "-1", "10"), "", 7, UINT64_MAX, 50000},
      {operands("111111", "7", "10", "18446744073709551615", "10"), "", 7, UINT64_MAX, 50000},
      {operands("111111", "7", "10", "18446744073709551616", "10"), "stoull", {}, {}, {}},
      {operands("111111", "4294967295", "10", "0", "10"), "", 4294967295u, 0, 50000},
      {operands("111111", "4294967296", "10", "0", "10"), "stoul", {}, {}, {}},
      {operands("4294967296", "7", "10", "0", "10"), "stoul", {}, {}, {}},
      {operands("-1", "7", "10", "0", "10"), "stoul", {}, {}, {}},
      {operands("111111", "7", "10", "0", "10", "0"), "Invalid chunk size", {}, {}, {}},
      {operands("111111", "7", "10", "0", "10", "50001"), "Invalid chunk size", {}, {}, {}},
      {operands("111111", "7", "10", "0", "10", "-1"), "Invalid chunk size", {}, {}, {}},
      {operands("111111", "7", "10", "0", "10", "x"), "stoull", {}, {}, {}},
      // First failure wins, in operand order.
      {operands("111111", "x", "", "0", "10", "0"), "stoul", {}, {}, {}},
      {operands("111111", "7", "10", "0", "y", "0"), "stoull", {}, {}, {}},
  };
  for (const OperandCase& c : cases) {
    std::vector<const char*> argv;
    for (const std::string& a : c.args) argv.push_back(a.c_str());
    Operands parsed;
    // failure_of returns "" when parse_operands does not throw; the argument list is passed
    // without a program name.
    const std::string failure = failure_of(
        [&] { parsed = spindle::parse_operands(static_cast<int>(argv.size()), argv.data()); });
    SCOPED_TRACE(testing::PrintToString(c.args));
    EXPECT_EQ(failure, c.failure);
    if (c.failure.empty()) {
      if (c.family) {
        EXPECT_EQ(parsed.family, *c.family);
      }
      if (c.keys) {
        EXPECT_EQ(parsed.family_keys, *c.keys);
      }
      if (c.chunk_frames) {
        EXPECT_EQ(parsed.chunk_frames, *c.chunk_frames);
      }
      // On success the output directory is the eighth operand, exactly as given.
      EXPECT_EQ(parsed.output_directory, "out");
    }
  }
}

TEST(OutputDirectory, MustBeFreshAndEmpty) {
  TempDir dir;
  const fs::path root = dir.path();
  // Builds one entry per kind: an empty directory, one holding only a hidden file, one holding a
  // subdirectory, a regular file, symlinks to an empty and a non-empty directory, and a dangling
  // symlink.
  fs::create_directory(root / "empty");
  fs::create_directory(root / "hidden");
  write_file(root / "hidden" / ".keep", "");
  fs::create_directory(root / "subdir");
  fs::create_directory(root / "subdir" / "inner");
  write_file(root / "file", "x");
  fs::create_directory_symlink(root / "empty", root / "link_to_empty");
  fs::create_directory_symlink(root / "hidden", root / "link_to_full");
  fs::create_symlink(root / "nowhere", root / "dangling");

  const std::string refused = "Output directory must be fresh and empty";
  // Only an existing empty directory passes, whether named directly, with a trailing slash or
  // through a symlink. A hidden file or an empty subdirectory counts as content, and every refusal
  // carries the same message.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"empty", ""},         {"empty/", ""},
      {"link_to_empty", ""}, {"missing", refused},
      {"file", refused},     {"hidden", refused},
      {"subdir", refused},   {"link_to_full", refused},
      {"dangling", refused}, {"file/below", refused},
  };
  for (const auto& [name, failure] : cases) {
    EXPECT_EQ(failure_of([&] { spindle::check_output_directory((root / name).string()); }), failure)
        << name;
  }
  // An empty path is refused too.
  EXPECT_EQ(failure_of([&] { spindle::check_output_directory(""); }), refused);
}

// ---------------------------------------------------------------------------

// A directory laid out like the repository root with stand-ins for the files the
// summary hashes.
struct SourceRoot : RepositoryRoot {
  SourceRoot() {
    // METADATA holds "16\n", the text whose digest FinalChecks expects. Each file in
    // HASHED_SOURCES is created so that hashing it succeeds.
    write(METADATA, "16\n");
    stand_in_sources(spindle::HASHED_SOURCES);
  }
};

Operands plan() {
  Operands o;
  o.profile = 321;
  o.family = 7;
  o.profile_frames = 900000;
  // The family starts at 123 and runs for 4567 frames, so the summary's end is 123 + 4567 = 4690.
  o.family_first = 123;
  o.family_frames = 4567;
  o.family_keys = 99;
  o.all_type_frames = 89012;
  o.output_directory = "out";
  return o;
}

TEST(Summary, ExactBytesAndKeyOrder) {
  SourceRoot root;
  // The sources and METADATA are named relative to the working directory, so the test runs inside
  // root.
  WorkingDirectory cwd(root.path());
  spindle::RunState state;
  state.frames = 4567;
  state.all_profiles_frames = 89012;
  state.chunks = 1;
  const std::string metadata = std::string(64, 'a');
  // binary_sha256 must be the digest of the running executable, which here is the test binary
  // itself.
  const std::string binary = sha256_hex(read_file("/proc/self/exe"));

  // Each tuple holds a CPU and a wall reading and the text format_general gives for each.
  const std::vector<std::tuple<double, double, std::string, std::string>> clocks = {
      {0.5, 12.345678, "0.5", "12.3457"},
      {0.000123, 0.00001, "0.000123", "1e-05"},
      {1234567.0, 0.0, "1.23457e+06", "0"},
  };
  for (const auto& [cpu, wall, cpu_text, wall_text] : clocks) {
    std::ostringstream out;
    spindle::write_summary(
        out, plan(), state, metadata, [&] { return cpu; }, [&] { return wall; });
    const std::string expected =
        "{\"type\":\"family_end\",\"status\":\"FRAME_GENERATION_COMPLETE\",\"profile\":321,"
        "\"family\":7,\"first\":123,\"end\":4690,\"frames\":4567,\"all_profiles_frames\":89012,"
        "\"chunks\":1,\"generator_budget_stopped\":false,\"metadata_sha256\":\"" +
        metadata + "\"" + source_digests(root.path()) + ",\"binary_sha256\":\"" + binary +
        "\",\"cpu_seconds\":" + cpu_text + ",\"seconds\":" + wall_text + "}\n";
    EXPECT_EQ(out.str(), expected);
  }
}

TEST(Summary, MissingSourceLeavesTheBegunLine) {
  // One run per hashed source, each in a fresh root with that source removed.
  for (const spindle::HashedSource& source : spindle::HASHED_SOURCES) {
    const std::string missing = source.path;
    // The missing source's key must be the last thing written before the throw.
    const std::string last_key = std::string("\"") + source.key + "\":";
    SourceRoot root;
    fs::remove(root.path() / missing);
    WorkingDirectory cwd(root.path());
    std::ostringstream out;
    bool clock_read = false;
    const auto clock = [&] {
      clock_read = true;
      return 1.0;
    };
    EXPECT_EQ(failure_of([&] {
                spindle::write_summary(out, plan(), spindle::RunState{}, std::string(64, 'b'),
                                       clock, clock);
              }),
              "Cannot hash file");
    const std::string line = out.str();
    EXPECT_EQ(line.rfind("{\"type\":\"family_end\",", 0), 0u);
    ASSERT_GE(line.size(), last_key.size());
    EXPECT_EQ(line.substr(line.size() - last_key.size()), last_key) << missing;
    // The clocks are never read, so they are read only after every source has been hashed.
    EXPECT_FALSE(clock_read);
  }
}

TEST(FinalChecks, OrderAndMessages) {
  SourceRoot root;
  WorkingDirectory cwd(root.path());
  // The digest of "16\n", which is what METADATA holds unless a case rewrites it.
  const std::string digest = sha256_hex("16\n");
  const Operands o = plan();
  spindle::RunState good;
  good.frames = o.family_frames;
  good.all_profiles_frames = o.all_type_frames;

  struct Case {
    const char* name;
    bool stopped;
    std::int64_t frames_delta;
    std::int64_t all_delta;
    bool open;
    std::int64_t tally_delta;
    bool metadata_changed;
    std::string failure;
  };
  const std::string incomplete = "Incomplete family generation";
  // Cases with several faults fix the check order. "budget stop" also has a wrong tally and
  // changed metadata, yet reports the incomplete message. "tally differs" also has changed
  // metadata but reports the disagreement, so the tally is checked before the metadata.
  const std::vector<Case> cases = {
      {"plan met", false, 0, 0, false, 0, false, ""},
      {"budget stop", true, 0, 0, false, 1, true, incomplete},
      {"one frame short", false, -1, 0, false, -1, false, incomplete},
      {"all profiles one high", false, 0, 1, false, 0, false, incomplete},
      {"all profiles one low", false, 0, -1, false, 0, false, incomplete},
      {"chunk left open", false, 0, 0, true, 0, false, incomplete},
      {"tally differs", false, 0, 0, false, 1, true, "Generator/callback disagreement"},
      {"metadata changed", false, 0, 0, false, 0, true, "Metadata changed during generation"},
  };
  for (const Case& c : cases) {
    // Rewriting METADATA in every case resets it after a change. "16 \n" differs by one byte, so
    // its digest no longer matches.
    write_file(METADATA, c.metadata_changed ? "16 \n" : "16\n");
    spindle::RunState state = good;
    state.frames += c.frames_delta;
    state.all_profiles_frames += c.all_delta;
    EXPECT_EQ(failure_of([&] {
                // The tally passed is state.frames plus tally_delta, so "one frame short" passes
                // 4565 against 4566 counted frames and still reports the incomplete message.
                spindle::final_checks(c.stopped, o, state, c.open, state.frames + c.tally_delta,
                                      digest);
              }),
              c.failure)
        << c.name;
  }
}

}  // namespace
