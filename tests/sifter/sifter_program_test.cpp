// sifter end to end: the real binary on files written by the fixtures, and on
// the committed pentagon data when the tree has it.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "fixtures.hpp"
#include "pentagon/canonical_record.hpp"
#include "pentagon/independent_keys.hpp"
#include "pentagon/sample_rows.hpp"
#include "pentagon/sha256.hpp"
#include "tests/support/files.hpp"
#include "tests/support/process.hpp"
#include "tests/support/repository.hpp"

namespace {

namespace fs = std::filesystem;
using sifter_test::Row;
using test_support::read_file;
using test_support::run;
using test_support::RunOptions;
using test_support::RunResult;
using test_support::TempDir;

// Exact standard-error text for a wrong operand count. Every failure message below carries the
// same SAMPLE_CHECK_FAILED prefix.
const std::string USAGE_LINE =
    "SAMPLE_CHECK_FAILED: usage: sifter METADATA RADIALS ROWS_OR_DASH OUTPUT_JSON\n";
// The canonical_record_sha256 that a receipt must carry when no record was hashed, as the
// empty-stream test checks.
const std::string EMPTY_DIGEST = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// Builds the receipt byte for byte, with the key order and newlines the binary must write. Both
// counts scale with samples, so 2 samples give 7920 relations and 528 edges.
std::string receipt(std::uint64_t samples, const std::string& digest) {
  return "{\n\"schema\":\"rq47-h5-independent-sample-check-v1\",\n"
         "\"status\":\"PASS_LITERAL_GP_AND_ALL_EDGES\",\n\"samples\":" +
         std::to_string(samples) + ",\n\"gp_relations_checked\":" + std::to_string(3960 * samples) +
         ",\n\"edges_checked\":" + std::to_string(264 * samples) +
         ",\n\"canonical_record_sha256\":\"" + digest + "\"\n}\n";
}

// The single standard-output line of a passing run, with the same per-sample multiples as the
// receipt; for 1 sample it reads "PASS samples=1 GP=3960 edges=264".
std::string pass_line(std::uint64_t samples) {
  return "PASS samples=" + std::to_string(samples) + " GP=" + std::to_string(3960 * samples) +
         " edges=" + std::to_string(264 * samples) + "\n";
}

// Digest of the canonical records of `rows`, packed here byte by byte.
std::string record_digest(const std::vector<Row>& rows) {
  // Rows are hashed in the order given, so reordering rows changes the digest and a repeated row
  // is hashed again.
  rq47h5::SHA256 sha;
  for (const Row& row : rows) {
    // Each record is 54 bytes: profile in bytes 0-1, family in byte 4, sample id in bytes 6-13,
    // seven radials in bytes 14-20 and 132 two-bit colours in bytes 21-53. Bytes 2, 3 and 5 stay
    // zero.
    std::array<unsigned char, 54> bytes{};
    // The profile goes low byte first, so 0x1234 gives 0x34 then 0x12; the casts drop any bits
    // above 16.
    bytes[0] = static_cast<unsigned char>(row.profile & 0xff);
    bytes[1] = static_cast<unsigned char>(row.profile >> 8);
    bytes[4] = static_cast<unsigned char>(row.family);
    // The 64-bit sample id is stored low byte first, one byte per 8-bit shift.
    for (int i = 0; i < 8; ++i) bytes[6 + i] = static_cast<unsigned char>(row.sample_id >> (8 * i));
    for (int k = 0; k < 7; ++k) bytes[14 + k] = static_cast<unsigned char>(row.radials[k]);
    // Four colours share a byte, lowest bits first: colour t lands in byte 21 + t/4 at shift
    // 2*(t%4), so colour 5 goes to bits 2-3 of byte 22. The OR relies on the zero-initialised
    // array, and colours must be '0' to '3' so the two-bit fields stay apart.
    for (int t = 0; t < 132; ++t)
      bytes[21 + t / 4] |= static_cast<unsigned char>((row.colours[t] - '0') << (2 * (t % 4)));
    sha.update(bytes.data(), bytes.size());
  }
  return sha.finish();
}

// Each test gets its own temporary directory holding types and radials files built from the
// fixture data. The receipt path is only named, not created, so a test can check whether a run
// wrote it.
class SifterProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    types = dir.write("types.txt", sifter_test::types_text(sifter_test::data().types));
    radials = dir.write("radials.txt", sifter_test::radials_text(sifter_test::data().radials));
    output = dir / "receipt.json";
  }

  // Concatenates each row's text form into one file and returns its path; a repeated name rewrites
  // the same file.
  std::string rows_file(const std::vector<Row>& rows, const std::string& name = "rows.txt") {
    std::string text;
    for (const Row& row : rows) text += row.text();
    return dir.write(name, text);
  }

  // Passes the four operands in the order the usage line names; rows may be a path or "-".
  RunResult sifter(const std::string& rows, const RunOptions& options = {}) {
    return run({SIFTER_BINARY, types, radials, rows, output}, options);
  }

  TempDir dir;
  std::string types, radials, output;
};

TEST_F(SifterProgram, WrongOperandCountsPrintTheUsage) {
  // Zero, three and five operands, against the four the usage line names.
  const std::vector<std::vector<std::string>> calls = {
      {SIFTER_BINARY},
      {SIFTER_BINARY, types, radials, "-"},
      {SIFTER_BINARY, types, radials, "-", output, "extra"},
  };
  for (const auto& call : calls) {
    const RunResult r = run(call);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, USAGE_LINE);
    EXPECT_EQ(r.out, "");
  }
  // No wrong call may create the receipt.
  EXPECT_FALSE(fs::exists(output));
}

TEST_F(SifterProgram, EmptyStreamPassesWithTheEmptyDigest) {
  // A file with no rows is a valid stream of zero samples, not an error.
  const RunResult r = sifter(dir.write("empty.txt", ""));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "PASS samples=0 GP=0 edges=0\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(output), receipt(0, EMPTY_DIGEST));
}

TEST_F(SifterProgram, RowsFromAFileAndFromStandardInputGiveOneReceipt) {
  const auto& rows = sifter_test::data().rows;
  const std::string file = rows_file(rows);
  const RunResult from_file = sifter(file);
  EXPECT_EQ(from_file.status, 0) << from_file.err;
  EXPECT_EQ(from_file.out, pass_line(rows.size()));
  const std::string expected = receipt(rows.size(), record_digest(rows));
  EXPECT_EQ(read_file(output), expected);

  // Removing the first receipt makes the standard-input run prove that it writes its own receipt.
  std::filesystem::remove(output);
  RunOptions from_file_on_stdin;
  // The same bytes are fed on standard input, which the "-" operand selects.
  from_file_on_stdin.input = read_file(file);
  const RunResult from_stdin = sifter("-", from_file_on_stdin);
  EXPECT_EQ(from_stdin.status, 0) << from_stdin.err;
  EXPECT_EQ(from_stdin.out, pass_line(rows.size()));
  // Both sources must yield a byte-identical receipt.
  EXPECT_EQ(read_file(output), expected);
}

TEST_F(SifterProgram, TwoIdenticalRowsAreCountedAndDigestedTwice) {
  const Row& row = sifter_test::data().rows.front();
  // Rows are not deduplicated: the same row twice counts as two samples and is hashed twice.
  const RunResult r = sifter(rows_file({row, row}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "PASS samples=2 GP=7920 edges=528\n");
  EXPECT_EQ(read_file(output), receipt(2, record_digest({row, row})));
}

TEST_F(SifterProgram, SuccessReplacesAReceiptAndFailureLeavesItAlone) {
  dir.write("receipt.json", "previous receipt\n");
  const auto& rows = sifter_test::data().rows;
  Row bad = rows[1];
  // Flips one sign character so only the middle of three rows is wrong. The row before it passes,
  // yet nothing may reach standard output or the receipt.
  bad.signs[185] = bad.signs[185] == '+' ? '-' : '+';
  const RunResult failed = sifter(rows_file({rows[0], bad, rows[2]}, "bad.txt"));
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.out, "");
  EXPECT_EQ(failed.err,
            "SAMPLE_CHECK_FAILED: Sample expanded signs differ from its key/frame/type\n");
  // The failed run leaves the earlier receipt text in place.
  EXPECT_EQ(read_file(output), "previous receipt\n");

  const RunResult passed = sifter(rows_file({rows[0]}));
  EXPECT_EQ(passed.status, 0);
  // A later passing run overwrites that text with a fresh receipt.
  EXPECT_EQ(read_file(output), receipt(1, record_digest({rows[0]})));
}

TEST_F(SifterProgram, AFailedReceiptWriteKeepsTheOldReceipt) {
  dir.write("receipt.json", "previous receipt\n");
  // No file may grow: the write fails (the runner ignores the signal in the child so
  // the write reports the error instead of killing the process). Standard error is
  // a pipe, which the limit does not reach.
  RunOptions no_file_may_grow;
  no_file_may_grow.file_size_limit = 0;
  const RunResult r = sifter(rows_file({sifter_test::data().rows[0]}), no_file_may_grow);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "SAMPLE_CHECK_FAILED: Sample-check receipt write failure\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(read_file(output), "previous receipt\n");
  // directory_iterator skips "." and "..", so the count covers only real entries: those made by
  // SetUp and the test, plus anything the run left behind.
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++files;
  EXPECT_EQ(files, 4u);  // types, radials, rows, receipt: no temporary left
}

TEST_F(SifterProgram, APassLineThatCannotBeWrittenIsAFailure) {
  // Standard output on a full device, through a shell that then becomes sifter.
  const RunResult r = run({"/bin/sh", "-c", "exec >/dev/full; exec \"$0\" \"$@\"", SIFTER_BINARY,
                           types, radials, rows_file({sifter_test::data().rows[0]}), output});
  // The rows themselves pass; only the failed PASS line makes the status 1.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "SAMPLE_CHECK_FAILED: Cannot write result line\n");
}

TEST_F(SifterProgram, InputsThatCannotBeOpened) {
  struct Case {
    std::vector<std::string> operands;
    std::string message;
  };
  // A path inside the fresh directory that nothing creates.
  const std::string missing = dir / "missing";
  // Each case makes exactly one operand unusable. A missing types file fails the type-count check,
  // and a missing radials file fails the radial header check.
  const std::vector<Case> cases = {
      {{missing, "R", "-", "O"}, "Expected all135 inner types"},
      {{"T", missing, "-", "O"}, "Independent radial header mismatch"},
      {{"T", "R", missing, "O"}, "Cannot open sample rows"},
      {{"T", "R", "-", dir / "no/such/dir/receipt.json"}, "Cannot write sample-check receipt"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> call = {SIFTER_BINARY};
    // "T", "R" and "O" become the fixture's types, radials and receipt paths. "-" and other
    // operands pass through unchanged, so "-" reads rows from the runner's standard input.
    for (const std::string& operand : c.operands)
      call.push_back(operand == "T"   ? types
                     : operand == "R" ? radials
                     : operand == "O" ? output
                                      : operand);
    const RunResult r = run(call);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "SAMPLE_CHECK_FAILED: " + c.message + "\n");
    EXPECT_EQ(r.out, "");
  }
  // The one case that names a different receipt path also fails, so the fixture receipt never
  // appears.
  EXPECT_FALSE(fs::exists(output));
}

// ---- the committed pentagon data ----

std::string repo(const std::string& relative) { return test_support::SOURCE_DIR / relative; }

// The committed tests skip unless all three files exist; sample_points.txt is not part of this
// check.
bool committed_data_present() {
  return fs::exists(repo("pentagon/types.txt")) && fs::exists(repo("pentagon/radials.txt")) &&
         fs::exists(repo("pentagon/samples.txt"));
}

// Groups whitespace-separated tokens into rows of 17 regardless of line breaks; a trailing partial
// group is dropped.
std::vector<std::vector<std::string>> committed_rows() {
  std::ifstream in(repo("pentagon/samples.txt"));
  std::vector<std::vector<std::string>> rows;
  std::string token;
  std::vector<std::string> row;
  while (in >> token) {
    row.push_back(token);
    // clear puts the moved-from vector back into a known empty state before the next row fills it.
    if (row.size() == 17) rows.push_back(std::move(row)), row.clear();
  }
  return rows;
}

// Rejoins tokens with single spaces and a final newline, which is the text form the binary reads.
std::string join(const std::vector<std::string>& row) {
  std::string line;
  for (const std::string& token : row) line += (line.empty() ? "" : " ") + token;
  return line + "\n";
}

TEST(CommittedSamples, EveryRowPasses) {
  if (!committed_data_present()) GTEST_SKIP() << "pentagon data not in this tree";
  TempDir dir;
  const std::size_t rows = committed_rows().size();
  // An empty sample file would pass trivially, so at least one row is required.
  ASSERT_GT(rows, 0u);
  const RunResult r = run({SIFTER_BINARY, repo("pentagon/types.txt"), repo("pentagon/radials.txt"),
                           repo("pentagon/samples.txt"), dir / "receipt.json"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The binary must count exactly the rows that committed_rows counts.
  EXPECT_EQ(r.out, pass_line(rows));
}

// Maps each sample id to its 12 points, read as the id followed by 12 x y pairs per line. Blank
// lines and lines starting with '#' are skipped, and a repeated id keeps its last line.
std::map<std::uint64_t, std::vector<sifter_test::P>> committed_points() {
  std::ifstream in(repo("pentagon/sample_points.txt"));
  std::map<std::uint64_t, std::vector<sifter_test::P>> points_of;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::uint64_t id = 0;
    std::vector<sifter_test::P> points(12);
    fields >> id;
    for (auto& p : points) fields >> p.x >> p.y;
    points_of[id] = points;
  }
  return points_of;
}

// what labels a failure, edit changes one token of a tokenized row, and message is the exact
// failure text expected.
struct Alteration {
  const char* what;
  std::function<void(std::vector<std::string>&)> edit;
  std::string message;
};

// Any character other than '+' becomes '+', so a flip always changes a sign character.
char flip(char c) { return c == '+' ? '-' : '+'; }
const std::string DIFFER = "Sample expanded signs differ from its key/frame/type";

// Rows are 17 tokens: profile, family, id, 5 patterns, 7 radials, signs, colours.
const std::vector<Alteration> ONE_PLACE = {
    {"inner sign", [](auto& r) { r[15][185] = flip(r[15][185]); }, DIFFER},
    {"radial", [](auto& r) { r[8] = r[8] == "0" ? "6" : "0"; }, DIFFER},
    {"pattern", [](auto& r) { r[3] = std::to_string(std::stoll(r[3]) ^ 1); }, DIFFER},
    {"colour", [](auto& r) { r[16][40] = '3'; }, "Invalid sample colour"},
};

TEST(CommittedSamples, RowsAlteredInOnePlaceFail) {
  if (!committed_data_present()) GTEST_SKIP() << "pentagon data not in this tree";
  const auto rows = committed_rows();
  ASSERT_GT(rows.size(), 2u);
  TempDir dir;
  // The middle row is altered and written after an unaltered row 0, so each failure comes after a
  // row that passed.
  const std::size_t pick = rows.size() / 2;
  for (const Alteration& a : ONE_PLACE) {
    std::vector<std::string> altered = rows[pick];
    a.edit(altered);
    // rows.txt is rewritten for every alteration.
    const std::string file = dir.write("rows.txt", join(rows[0]) + join(altered));
    const RunResult r = run({SIFTER_BINARY, repo("pentagon/types.txt"),
                             repo("pentagon/radials.txt"), file, dir / "receipt.json"});
    EXPECT_EQ(r.status, 1) << a.what;
    EXPECT_EQ(r.err, "SAMPLE_CHECK_FAILED: " + a.message + "\n") << a.what;
    EXPECT_EQ(r.out, "");
  }
  // None of the failed runs may leave a receipt.
  EXPECT_FALSE(fs::exists(dir / "receipt.json"));
}

// The same in process, over rows across the file and more kinds of change.
TEST(CommittedSamples, EveryKindOfOnePlaceChangeIsCaught) {
  if (!committed_data_present()) GTEST_SKIP() << "pentagon data not in this tree";
  const auto rows = committed_rows();
  const auto points_of = committed_points();
  // Loads types, keys and signed radial matrices from the committed files and builds the row
  // checker in process. All of these stay alive for the whole test.
  const auto types = rq47h5::read_types(repo("pentagon/types.txt"));
  rq47future::IndependentKeys<5> keys;
  std::ifstream radials_file(repo("pentagon/radials.txt"));
  keys.load(radials_file);
  const auto matrices = rq47future::signed_radial_matrices(keys);
  auto checker = std::make_unique<rq47future::IndependentGraphChecker<5>>();
  checker->initialize_radials(matrices);
  rq47h5::SampleRowChecker loop(types, matrices, *checker);
  // Feeds one joined row through check_stream and returns its failure message, or "" when the row
  // passes; the per-row callback does nothing.
  auto verdict = [&](const std::vector<std::string>& row) {
    std::istringstream in(join(row));
    return test_support::failure_of(
        [&] { loop.check_stream(in, [](const rq47h5::SampleRow&) {}); });
  };

  // Adds nine alterations to the four the binary test uses: signs at other indices, a bad sign
  // character, out-of-range values, and a shortened sign word.
  std::vector<Alteration> alterations = ONE_PLACE;
  alterations.insert(
      alterations.end(),
      {
          {"outer sign", [](auto& r) { r[15][0] = flip(r[15][0]); }, DIFFER},
          {"radial sign", [](auto& r) { r[15][3] = flip(r[15][3]); }, DIFFER},
          {"frame sign", [](auto& r) { r[15][34] = flip(r[15][34]); }, DIFFER},
          {"sign letter", [](auto& r) { r[15][100] = '0'; }, "Invalid sample sign character"},
          {"pattern out of range", [](auto& r) { r[4] = "2097152"; }, "Invalid sample pattern"},
          {"radial out of range", [](auto& r) { r[14] = "11"; }, "Invalid sample radial ID"},
          {"profile", [](auto& r) { r[0] = "5"; }, "Unknown pentagon profile"},
          {"family", [](auto& r) { r[1] = "135"; }, "Invalid sample family"},
          {"short sign word", [](auto& r) { r[15].pop_back(); }, "Truncated sample row"},
      });
  // Every 97th row from row 0, so the picks spread across the file.
  for (std::size_t pick = 0; pick < rows.size(); pick += 97) {
    // Each picked row must pass unaltered first, so any later failure comes from the edit alone.
    ASSERT_EQ(verdict(rows[pick]), "") << "row " << pick;
    for (const Alteration& a : alterations) {
      std::vector<std::string> altered = rows[pick];
      a.edit(altered);
      EXPECT_EQ(verdict(altered), a.message) << a.what << " in row " << pick;
    }
    // A colour equal to its neighbour's around outer point 0, in the
    // exact angular order of the row's own points.
    const auto& points = points_of.at(std::stoull(rows[pick][2]));
    const auto turn = sifter_test::ccw_directions(points, 0, sifter_test::direction_id(0, 1));
    std::vector<std::string> altered = rows[pick];
    altered[16][turn[1]] = altered[16][turn[0]];
    // This edit keeps every token well formed, so only the edge check can catch it.
    EXPECT_EQ(verdict(altered), "Independent sample264-edge check failed") << "row " << pick;
  }
}

}  // namespace
