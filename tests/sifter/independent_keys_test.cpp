// The radial catalogue: loading and every failure in the order load checks.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <stdexcept>

#include "fixtures.hpp"
#include "pentagon/independent_keys.hpp"
#include "tests/support/files.hpp"

namespace {

using sifter_test::RadialRecord;
using test_support::failure_of;
using Keys = rq47future::IndependentKeys<5>;

// Parameterised cases build radial catalogue text from the fixture records and check that
// IndependentKeys<5>::load reports the expected message. Each case edits the records, the header
// or the finished text, and an empty message means success. Where a case plants two faults, the
// expected message shows which check load makes first. Separate tests cover the loaded sign bits
// and pencil sets, refusal of a second load, an already failed stream, and two different convex
// pentagons giving identical records.
std::string load_error(const std::string& text) {
  Keys keys;
  std::istringstream in(text);
  const std::string failure = failure_of<std::runtime_error>([&] { keys.load(in); });
  // Checks that loaded is true exactly when load returned without a runtime_error, so a failed
  // load is never reported as ready.
  EXPECT_EQ(keys.loaded, failure.empty());
  return failure;
}

// Replaces mask `index` of the record by `value`, unless the record has it.
void put_mask(RadialRecord& r, std::size_t index, int value) {
  // Skipping a value already present keeps the record free of repeated masks, so masks_1_and_30
  // tests only the range ends 1 and 30 and cannot trip the duplicate check.
  if (std::find(r.masks.begin(), r.masks.end(), value) == r.masks.end()) r.masks[index] = value;
}

// One catalogue case: edit_records changes the records before they are written, header replaces
// the first line, and edit_text changes the finished text. A null edit is skipped, and an empty
// message means the load must succeed.
struct CatalogueCase {
  const char* name;
  std::function<void(std::vector<RadialRecord>&)> edit_records;
  std::string header;
  std::function<void(std::string&)> edit_text;
  const char* message;
};

// Used by every case that does not test the header; changing the magic word's last character, its
// length or any of the three numbers must give a header mismatch.
const std::string HEADER = "RQ47IRADIAL1 5 7 11";

// Paired faults show the check order: an out-of-range id before a bad sign bit, masks before
// alternation, and a truncated record fails on whichever field runs out first.
const std::vector<CatalogueCase> CATALOGUE_CASES = {
    {"valid", nullptr, HEADER, nullptr, ""},
    {"ids_descending", [](auto& r) { std::reverse(r.begin(), r.end()); }, HEADER, nullptr, ""},
    {"magic_last_character", nullptr, "RQ47IRADIAL2 5 7 11", nullptr,
     "Independent radial header mismatch"},
    {"magic_13_characters", nullptr, "RQ47IRADIAL11 5 7 11", nullptr,
     "Independent radial header mismatch"},
    {"header_5_7_10", nullptr, "RQ47IRADIAL1 5 7 10", nullptr,
     "Independent radial header mismatch"},
    {"header_6_7_11", nullptr, "RQ47IRADIAL1 6 7 11", nullptr,
     "Independent radial header mismatch"},
    {"empty", nullptr, HEADER, [](std::string& t) { t.clear(); },
     "Independent radial header mismatch"},
    {"id_11", [](auto& r) { r[4].id = 11; }, HEADER, nullptr, "Repeated/invalid radial ID"},
    {"id_minus_1", [](auto& r) { r[4].id = -1; }, HEADER, nullptr, "Repeated/invalid radial ID"},
    {"id_repeated", [](auto& r) { r[4].id = 3; }, HEADER, nullptr, "Repeated/invalid radial ID"},
    {"sign_bit_2", [](auto& r) { r[6].bits[2][3] = 2; }, HEADER, nullptr,
     "Invalid radial sign bit"},
    {"sign_bit_2_on_valid_record", [](auto& r) { r[0].bits[0][0] = 2; }, HEADER, nullptr,
     "Invalid radial sign bit"},
    {"mask_0", [](auto& r) { r[2].masks[5] = 0; }, HEADER, nullptr, "Repeated/invalid pencil mask"},
    {"mask_31", [](auto& r) { r[2].masks[5] = 31; }, HEADER, nullptr,
     "Repeated/invalid pencil mask"},
    {"masks_1_and_30",
     [](auto& r) {
       // Both writes go through put_mask, so neither value can duplicate a mask already in record
       // 2.
       put_mask(r[2], 0, 1);
       put_mask(r[2], 9, 30);
     },
     HEADER, nullptr, ""},
    {"mask_twice_in_record", [](auto& r) { r[2].masks[5] = r[2].masks[4]; }, HEADER, nullptr,
     "Repeated/invalid pencil mask"},
    {"same_masks_in_two_records", [](auto& r) { r[3].masks = r[2].masks; }, HEADER, nullptr, ""},
    {"diagonal_1", [](auto& r) { r[7].bits[2][2] = 1; }, HEADER, nullptr,
     "Radial matrix is not alternating"},
    {"bits_1_3_equal_3_1", [](auto& r) { r[7].bits[1][3] = r[7].bits[3][1]; }, HEADER, nullptr,
     "Radial matrix is not alternating"},
    {"alternation_checked_after_masks",
     [](auto& r) {
       // Both faults sit in record 7, and the expected mask message shows that masks are checked
       // before the matrix is tested for alternation.
       r[7].bits[2][2] = 1;
       r[7].masks[9] = 31;
     },
     HEADER, nullptr, "Repeated/invalid pencil mask"},
    {"truncated_in_last_masks", nullptr, HEADER,
     [](std::string& t) { t.erase(t.find_last_of(' ')); }, "Repeated/invalid pencil mask"},
    {"truncated_in_last_bits", nullptr, HEADER,
     [](std::string& t) {
       // Walking back over twelve space-separated tokens cuts past the last record's masks into
       // its sign bits, so load stops on a sign bit rather than a mask.
       std::size_t cut = t.size();
       for (int tokens = 0; tokens < 12; ++tokens) cut = t.find_last_of(' ', cut - 1);
       t.erase(cut);
     },
     "Invalid radial sign bit"},
    {"truncated_before_last_id", nullptr, HEADER,
     [](std::string& t) { t.erase(t.rfind('\n', t.size() - 2) + 1); },
     "Repeated/invalid radial ID"},
    {"extra_tokens_ignored", nullptr, HEADER, [](std::string& t) { t += "12 anything\n"; }, ""},
};

class RadialCatalogue : public ::testing::TestWithParam<CatalogueCase> {};

// The fixture radials are copied into a local vector on each run, so one case's edits never reach
// another case.
TEST_P(RadialCatalogue, ReportsFirstFailingCheck) {
  const CatalogueCase& c = GetParam();
  std::vector<RadialRecord> records = sifter_test::data().radials;
  if (c.edit_records) c.edit_records(records);
  std::string text = sifter_test::radials_text(records, c.header);
  if (c.edit_text) c.edit_text(text);
  EXPECT_EQ(load_error(text), c.message);
}

// Each instance is named by its case name, so a failing case is identified by the edit it makes.
INSTANTIATE_TEST_SUITE_P(Cases, RadialCatalogue, ::testing::ValuesIn(CATALOGUE_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RadialCatalogue, LoadsBitsAndMasksAndRefusesASecondLoad) {
  std::vector<RadialRecord> records = sifter_test::data().radials;
  // Reversing the records checks that load files each record by its id rather than by its position
  // in the stream.
  std::reverse(records.begin(), records.end());
  const std::string text = sifter_test::radials_text(records);
  Keys keys;
  std::istringstream in(text);
  keys.load(in);
  ASSERT_TRUE(keys.loaded);
  for (const RadialRecord& r : records) {
    for (int a = 0; a < 5; ++a)
      for (int b = 0; b < 5; ++b) EXPECT_EQ(keys.radials[r.id].sign_bits[a][b], r.bits[a][b]);
    // pencil_set[m] must be true exactly when m occurs once among the record's masks, checked over
    // all 32 five-bit values.
    for (int m = 0; m < 32; ++m)
      EXPECT_EQ(keys.radials[r.id].pencil_set[m],
                std::count(r.masks.begin(), r.masks.end(), m) == 1);
  }
  // Matrices built from the loaded keys must equal those built directly from the records.
  const auto signed_m = rq47future::signed_radial_matrices(keys);
  EXPECT_EQ(signed_m, sifter_test::signed_matrices(records));

  // A fresh stream ensures that the refusal comes from the already loaded state rather than from
  // an exhausted input.
  std::istringstream again(text);
  EXPECT_EQ(failure_of<std::runtime_error>([&] { keys.load(again); }),
            "Radial catalogue cannot be loaded twice");
}

TEST(RadialCatalogue, FailedStreamIsAHeaderMismatch) {
  std::istringstream in;
  // The stream fails before any read, and load reports this the same way as empty text: a header
  // mismatch.
  in.setstate(std::ios::failbit);
  Keys keys;
  EXPECT_EQ(failure_of<std::runtime_error>([&] { keys.load(in); }),
            "Independent radial header mismatch");
}

// The catalogue is combinatorial: any convex pentagon gives the same one.
TEST(RadialCatalogue, SameForEveryConvexPentagon) {
  // Two different convex pentagons must yield identical bits and masks for every radial id from 0
  // to 10.
  const auto regular = sifter_test::radial_records(sifter_test::regular_pentagon());
  const auto irregular = sifter_test::radial_records(sifter_test::irregular_pentagon());
  for (int id = 0; id < 11; ++id) {
    EXPECT_EQ(regular[id].bits, irregular[id].bits) << "radial " << id;
    EXPECT_EQ(regular[id].masks, irregular[id].masks) << "radial " << id;
  }
}

}  // namespace
