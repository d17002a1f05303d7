// The canonical record, the streaming digest and the receipt file.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <stdexcept>

#include "fixtures.hpp"
#include "pentagon/canonical_record.hpp"
#include "pentagon/receipt.hpp"
#include "pentagon/sha256.hpp"
#include "tests/support/files.hpp"

namespace {

using test_support::entries;
using test_support::failure_of;
using test_support::read_file;
using test_support::TempDir;

// These tests cover the 54-byte canonical record built from a SampleRow, its value checks, the
// SHA256 wrapper's digest and its single finish, the exact receipt JSON, and replace_receipt.
// example_row supplies a valid row that each test copies and edits. failure_of gives the message
// of a thrown runtime_error, and the tests compare an empty message with success.
rq47h5::SampleRow example_row() {
  rq47h5::SampleRow row;
  row.profile = 41;
  row.family = 3;
  row.sample_id = 123456789;
  row.radial_ids = {6, 3, 4, 0, 9, 9, 8};
  row.colours[1] = row.colours[2] = row.colours[3] = 1;
  return row;
}

TEST(CanonicalRecord, BytesOfTheExample) {
  rq47h5::SampleRow row = example_row();
  row.colours[131] = 2;
  row.colours[6] = 2;
  // Bytes not listed in the initialiser are value-initialised to zero, and the last byte is set
  // separately below.
  std::array<std::uint8_t, 54> expected{0x29, 0x00, 0x00, 0x00, 0x03, 0x00, 0x15, 0xcd,
                                        0x5b, 0x07, 0x00, 0x00, 0x00, 0x00, 0x06, 0x03,
                                        0x04, 0x00, 0x09, 0x09, 0x08, 0x54, 0x20};
  expected[53] = 0x80;  // colour 131: byte 21 + 32, bits 6 and 7
  EXPECT_EQ(rq47h5::canonical_record(row), expected);

  // Large values pin the byte order. The profile's low byte comes first at index 0, and sample_id
  // fills indexes 6 to 13, from its low byte 0x10 to its high byte 0xfe.
  row = example_row();
  row.profile = 11111;
  row.family = 134;
  row.sample_id = 0xfedcba9876543210ULL;
  const auto record = rq47h5::canonical_record(row);
  EXPECT_EQ(record[0], 0x67);  // 11111 = 0x2b67
  EXPECT_EQ(record[1], 0x2b);
  EXPECT_EQ(record[4], 134);
  EXPECT_EQ(record[6], 0x10);
  EXPECT_EQ(record[13], 0xfe);
}

TEST(CanonicalRecord, RefusesValuesOutsideTheRecord) {
  struct Case {
    std::function<void(rq47h5::SampleRow&)> edit;
    const char* message;
  };
  // Pairs of faults fix the check order: profile before family, family before radial IDs, radial
  // IDs before colours. The final no-edit case must produce no failure.
  const std::vector<Case> cases = {
      {[](auto& r) { r.profile = 5; }, "Unknown pentagon profile"},
      {[](auto& r) {
         r.profile = 50;
         r.family = 200;
       },
       "Unknown pentagon profile"},
      {[](auto& r) {
         r.family = 135;
         r.radial_ids[0] = 11;
       },
       "Invalid record family"},
      {[](auto& r) { r.family = -1; }, "Invalid record family"},
      {[](auto& r) {
         r.radial_ids[6] = 11;
         r.colours[0] = 3;
       },
       "Invalid record radial ID"},
      {[](auto& r) { r.colours[131] = 3; }, "Invalid record colour"},
      {[](auto&) {}, ""},
  };
  for (const Case& c : cases) {
    rq47h5::SampleRow row = example_row();
    c.edit(row);
    EXPECT_EQ(failure_of<std::runtime_error>([&] { rq47h5::canonical_record(row); }), c.message);
  }
}

TEST(Sha256, DigestsAndFinishesOnce) {
  // The expected value is the standard SHA-256 digest of empty input.
  rq47h5::SHA256 empty;
  EXPECT_EQ(empty.finish(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // After finish, both a second finish and any further update must throw.
  EXPECT_EQ(failure_of<std::runtime_error>([&] { empty.finish(); }), "SHA finalization failed");
  EXPECT_EQ(failure_of<std::runtime_error>([&] { empty.update("a", 1); }), "SHA update failed");

  // Feeding "a" and then "bc" must give the digest of "abc", so the pieces are hashed as one
  // concatenated input.
  rq47h5::SHA256 pieces;
  pieces.update("a", 1);
  pieces.update("bc", 2);
  EXPECT_EQ(pieces.finish(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Receipt, TextIsExact) {
  // The counters are samples, GP relations and edges, in that order, matching the three numeric
  // fields of the text.
  const rq47h5::SampleCounters counters{2, 7920, 528};
  EXPECT_EQ(rq47h5::receipt_text(counters, std::string(64, 'a')),
            "{\n"
            "\"schema\":\"rq47-h5-independent-sample-check-v1\",\n"
            "\"status\":\"PASS_LITERAL_GP_AND_ALL_EDGES\",\n"
            "\"samples\":2,\n"
            "\"gp_relations_checked\":7920,\n"
            "\"edges_checked\":528,\n"
            "\"canonical_record_sha256\":\"" +
                std::string(64, 'a') +
                "\"\n"
                "}\n");
  // Zero counters are still written as 0 and are not dropped from the text.
  EXPECT_NE(
      rq47h5::receipt_text({0, 0, 0}, "d").find("\"samples\":0,\n\"gp_relations_checked\":0,\n"),
      std::string::npos);
}

TEST(Receipt, ReplacesTheFileAndLeavesNoTemporary) {
  TempDir dir;
  // The old content is longer than the new, so any leftover tail would show up if the file were
  // overwritten without truncation.
  const std::string path = dir.write("receipt.json", "old receipt, longer than the new text\n");
  rq47h5::replace_receipt(path, "new\n");
  EXPECT_EQ(read_file(path), "new\n");
  // Only the receipt may remain, with no temporary file beside it.
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"receipt.json"});
  // umask can only be read by setting it, so the old value is restored straight away; the file
  // mode must then be 0666 with the umask bits cleared.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);

  // A path with no existing file must be created as well as replaced.
  rq47h5::replace_receipt(dir / "fresh.json", "made\n");
  EXPECT_EQ(read_file(dir / "fresh.json"), "made\n");
}

// A missing parent directory and a directory sitting at the target path must both fail with the
// same message, leave the directory's contents untouched and leave no temporary file.
TEST(Receipt, UnwritablePlacesFailAndLeaveNothingBehind) {
  TempDir dir;
  EXPECT_EQ(failure_of<std::runtime_error>(
                [&] { rq47h5::replace_receipt(dir / "missing/receipt.json", "x"); }),
            "Cannot write sample-check receipt");
  std::filesystem::create_directory(dir / "taken");
  dir.write("taken/inside", "kept");
  EXPECT_EQ(failure_of<std::runtime_error>([&] { rq47h5::replace_receipt(dir / "taken", "x"); }),
            "Cannot write sample-check receipt");
  EXPECT_EQ(read_file(dir / "taken/inside"), "kept");
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"taken"});
}

}  // namespace
