/*
 * Exercises read_metadata, which reads a header of 16 and then whitespace-separated records until
 * it finds the one whose family matches. It returns that record's Type along with the orientation
 * signs of its point triples. Records before the selected one are parsed and checked, and nothing
 * after it is read. Failure cases edit single tokens of a known record, so each check is reached
 * with everything else valid, and the exact error text is compared.
 */
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "hexagon/frame_generator.hpp"
#include "tests/generator/fixtures.hpp"

namespace rq47h6::testing {
namespace {

// Every field sits at a known token position (see the constants below), so one token can be
// replaced to reach one validation at a time.
Record small_record(int32_t family, int32_t label = 6) {
  Record r;
  r.family = family;
  r.label = label;
  r.forced = {{0, 5, 1}, {1, 9, -1}};
  r.actions = {{1, IDENTITY}, {-1, {0, 5, 4, 3, 2, 1}}};
  r.patterns = {5, 40, 32727, 32762};
  r.adjacency = {{2, 3}, {2}, {0, 1}, {0}};
  return r;
}

// One record per family 0..15, matching the header count of 16.
std::vector<Record> sixteen() {
  std::vector<Record> records;
  for (int32_t f = 0; f < 16; ++f) records.push_back(small_record(f));
  return records;
}

// Text of a record with one token replaced: `token` counts tokens from 0.
std::string replace_token(const std::string& text, size_t token, const std::string& with) {
  // Output is a single line with single spaces. That is only equivalent because the reader ignores
  // line breaks, as LineBreaksCarryNoMeaning checks.
  std::istringstream in(text);
  std::string out;
  std::string word;
  for (size_t i = 0; in >> word; ++i) out += (i == token ? with : word) + " ";
  return out;
}

// Token positions inside small_record's text (after "family label F A P").
constexpr size_t FIRST_POINT = 5;
// Six points of two coordinates take 12 tokens, two forced records of three take 6, and two
// actions of a sign plus a six-entry perm take 14.
constexpr size_t FIRST_FORCED = FIRST_POINT + 12;
constexpr size_t FIRST_ACTION = FIRST_FORCED + 6;
// Patterns are stored as value, out-degree, neighbours: 5 2 2 3, 40 1 2, 32727 2 0 1, 32762 1 0.
// So +1 is pattern 0's out-degree, +2 and +3 are its neighbours, +4 is pattern 1's value and +11
// is pattern 3's value.
constexpr size_t FIRST_PATTERN = FIRST_ACTION + 14;

// text is called inside the test body, so each case's file is built when that case runs. family is
// the family requested, not the one written in the file.
struct FailureCase {
  std::string name;
  std::function<std::string()> text;
  uint32_t family;
  std::string message;
};

class MetadataFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(MetadataFailure, FailsWithItsMessage) {
  TempDir dir;
  const std::string path = dir.write("metadata.txt", GetParam().text());
  EXPECT_EQ(failure_of<std::runtime_error>([&] { read_metadata(GetParam().family, path); }),
            GetParam().message);
}

// BASE is one record with no header; cases prepend "16 " and fail before the missing fifteen
// records would be needed.
const std::string BASE = record_text(small_record(0));

// A count of 101 is refused as soon as the pattern count is read, before any point, so the
// trailing garbage is never seen; 100 is accepted below. A record before the selected one is read
// in full, so its faults are reported. Numbers that do not fit 32 bits fail the read and report
// truncation rather than a range message. Tokens 2, 3 and 4 are the forced, action and pattern
// counts.
INSTANTIATE_TEST_SUITE_P(
    Cases, MetadataFailure,
    ::testing::Values(
        FailureCase{"header_15", [] { return metadata_text(sixteen(), 15); }, 0,
                    "Bad metadata header"},
        FailureCase{"header_17", [] { return metadata_text(sixteen(), 17); }, 0,
                    "Bad metadata header"},
        FailureCase{"header_not_a_number", [] { return std::string("x\n") + BASE; }, 0,
                    "Bad metadata header"},
        FailureCase{"empty_file", [] { return std::string(); }, 0, "Bad metadata header"},
        FailureCase{"bound_101_before_garbage",
                    [] { return std::string("16 0 6 0 1 101 garbage"); }, 0,
                    "Pattern bound exceeded"},
        FailureCase{"bound_in_earlier_record",
                    [] { return "16 " + record_text(small_record(3)) + " 0 6 0 1 101 x"; }, 0,
                    "Pattern bound exceeded"},
        FailureCase{"point_not_a_number",
                    [] { return "16 " + replace_token(BASE, FIRST_POINT + 3, "x"); }, 0,
                    "Truncated metadata"},
        FailureCase{"truncated_earlier_record",
                    [] { return "16 " + replace_token(BASE, FIRST_PATTERN, "y"); }, 1,
                    "Truncated metadata"},
        FailureCase{"ends_inside_record", [] { return "16 " + BASE.substr(0, BASE.size() - 4); }, 0,
                    "Truncated metadata"},
        FailureCase{"value_beyond_32_bits",
                    [] { return "16 " + replace_token(BASE, FIRST_PATTERN, "99999999999"); }, 0,
                    "Truncated metadata"},
        FailureCase{"huge_out_degree_unreadable",
                    [] { return "16 " + replace_token(BASE, FIRST_PATTERN + 1, "99999999999"); }, 0,
                    "Truncated metadata"},
        FailureCase{"unknown_inner_type", [] { return metadata_text(sixteen()); }, 16,
                    "Unknown inner type"},
        FailureCase{"collinear",
                    [] {
                      // All six points lie on the line y = x.
                      Record r = small_record(0);
                      r.points = {{{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}}};
                      return metadata_text({r});
                    },
                    0, "Collinear representative"},
        FailureCase{"collinear_three_only",
                    [] {
                      Record r = small_record(0);
                      r.points[5] = {-4, 0};  // on the line through points 0 and 3
                      return metadata_text({r});
                    },
                    0, "Collinear representative"},
        // Values the tables cannot hold are refused before they are used.
        FailureCase{"negative_forced_count", [] { return "16 " + replace_token(BASE, 2, "-1"); }, 0,
                    "Negative count in metadata"},
        FailureCase{"negative_action_count", [] { return "16 " + replace_token(BASE, 3, "-2"); }, 0,
                    "Negative count in metadata"},
        FailureCase{"negative_pattern_count", [] { return "16 " + replace_token(BASE, 4, "-1"); },
                    0, "Negative count in metadata"},
        FailureCase{"out_degree_above_count",
                    [] { return "16 " + replace_token(BASE, FIRST_PATTERN + 1, "5"); }, 0,
                    "Out-degree outside 0 to the pattern count"},
        FailureCase{"negative_out_degree",
                    [] { return "16 " + replace_token(BASE, FIRST_PATTERN + 1, "-1"); }, 0,
                    "Out-degree outside 0 to the pattern count"},
        FailureCase{"pattern_32768",
                    [] { return "16 " + replace_token(BASE, FIRST_PATTERN + 11, "32768"); }, 0,
                    "Side pattern out of range"},
        FailureCase{"pattern_negative",
                    [] { return "16 " + replace_token(BASE, FIRST_PATTERN, "-5"); }, 0,
                    "Side pattern out of range"},
        FailureCase{"patterns_not_increasing",
                    [] { return "16 " + replace_token(BASE, FIRST_PATTERN + 4, "5"); }, 0,
                    "Side patterns not strictly increasing"},
        FailureCase{"neighbour_equal_to_count",
                    [] { return "16 " + replace_token(BASE, FIRST_PATTERN + 3, "4"); }, 0,
                    "Adjacency index out of range"},
        FailureCase{"neighbour_negative",
                    [] { return "16 " + replace_token(BASE, FIRST_PATTERN + 2, "-1"); }, 0,
                    "Adjacency index out of range"},
        FailureCase{"neighbours_not_increasing",
                    [] { return "16 " + replace_token(BASE, FIRST_PATTERN + 3, "2"); }, 0,
                    "Adjacency list not strictly increasing"},
        FailureCase{"line_15", [] { return "16 " + replace_token(BASE, FIRST_FORCED + 1, "15"); },
                    0, "Forced record pair-line index out of range"},
        FailureCase{"line_negative",
                    [] { return "16 " + replace_token(BASE, FIRST_FORCED + 3, "-1"); }, 0,
                    "Forced record pair-line index out of range"},
        FailureCase{"sign_zero", [] { return "16 " + replace_token(BASE, FIRST_ACTION + 7, "0"); },
                    0, "Action sign is not +1 or -1"},
        FailureCase{"perm_repeats_a_label",
                    [] { return "16 " + replace_token(BASE, FIRST_ACTION + 2, "0"); }, 0,
                    "Action perm is not a permutation"},
        FailureCase{"perm_label_6",
                    [] { return "16 " + replace_token(BASE, FIRST_ACTION + 13, "6"); }, 0,
                    "Action perm is not a permutation"},
        FailureCase{"coordinate_too_large",
                    [] { return "16 " + replace_token(BASE, FIRST_POINT + 7, "1000000001"); }, 0,
                    "Coordinate out of range"},
        FailureCase{"coordinate_too_small",
                    [] { return "16 " + replace_token(BASE, FIRST_POINT, "-2147483648"); }, 0,
                    "Coordinate out of range"}),
    [](const auto& info) { return info.param.name; });

// A file that cannot be opened reads like one with no header.
TEST(Metadata, MissingFileIsABadHeader) {
  TempDir dir;
  EXPECT_EQ(failure_of<std::runtime_error>([&] { read_metadata(0, dir / "absent.txt"); }),
            "Bad metadata header");
}

// Family 5's label is changed so the test shows record 5 itself was returned.
TEST(Metadata, ReadsTheSelectedRecord) {
  TempDir dir;
  std::vector<Record> records = sixteen();
  records[5].label = 77;
  const auto selected = read_metadata(5, dir.write("m.txt", metadata_text(records)));
  const Type& type = selected.type;
  EXPECT_EQ(type.family, 5);
  EXPECT_EQ(type.label, 77);
  ASSERT_EQ(type.forced.size(), 2u);
  EXPECT_EQ(type.forced[1].line_u, 1);
  EXPECT_EQ(type.forced[1].line_v, 9);
  EXPECT_EQ(type.forced[1].orientation, -1);
  ASSERT_EQ(type.actions.size(), 2u);
  EXPECT_EQ(type.actions[1].sign, -1);
  EXPECT_EQ(type.actions[1].perm, (Perm{0, 5, 4, 3, 2, 1}));
  // read_metadata leaves pattern_map empty; constructing Direct fills it, as preparation_test
  // shows.
  EXPECT_TRUE(type.actions[1].pattern_map.empty());
  EXPECT_EQ(type.patterns, (std::vector<int32_t>{5, 40, 32727, 32762}));
  EXPECT_EQ(type.adjacency, (std::vector<std::vector<int32_t>>{{2, 3}, {2}, {0, 1}, {0}}));
  // adjacent is the full MAX_PATTERNS square, set only where i's list names j and zero elsewhere,
  // including rows past the four patterns.
  for (int i = 0; i < MAX_PATTERNS; ++i)
    for (int j = 0; j < MAX_PATTERNS; ++j) {
      const bool listed = (i == 0 && (j == 2 || j == 3)) || (i == 1 && j == 2) ||
                          (i == 2 && (j == 0 || j == 1)) || (i == 3 && j == 0);
      EXPECT_EQ(type.adjacent[i][j], listed ? 1 : 0) << i << ' ' << j;
    }
  EXPECT_EQ(type.points[1].x, 1);
  EXPECT_EQ(type.points[1].y, 2);
  for (int32_t sign : selected.inner_signs) EXPECT_EQ(sign, 1);
}

TEST(Metadata, SelectionRules) {
  TempDir dir;
  // The first record may be the whole file.
  EXPECT_EQ(read_metadata(0, dir.write("a.txt", metadata_text({small_record(0)}))).type.family, 0);
  // Nothing after the selected record is read.
  EXPECT_EQ(read_metadata(1, dir.write("b.txt", metadata_text({small_record(0), small_record(1)}) +
                                                    " 2 6 x garbage"))
                .type.family,
            1);
  // The first of two records with the same family wins.
  EXPECT_EQ(read_metadata(
                4, dir.write("c.txt", metadata_text({small_record(4, 11), small_record(4, 22)})))
                .type.label,
            11);
  // FAMILY is compared as a 32-bit value.
  EXPECT_EQ(read_metadata(4294967295u,
                          dir.write("d.txt", metadata_text({small_record(0), small_record(-1)})))
                .type.family,
            -1);
  // A record of exactly 100 patterns is accepted.
  Record wide = small_record(0);
  // Patterns 0, 3, ..., 297 strictly increase, and the single edge to index 99 puts the last index
  // in range.
  wide.patterns.clear();
  wide.adjacency.assign(100, {});
  for (int32_t j = 0; j < 100; ++j) wide.patterns.push_back(3 * j);
  wide.adjacency[0] = {99};
  EXPECT_EQ(read_metadata(0, dir.write("e.txt", metadata_text({wide}))).type.patterns.size(), 100u);
}

TEST(Metadata, LineBreaksCarryNoMeaning) {
  TempDir dir;
  const std::string text = metadata_text(sixteen());
  std::string flat;
  std::string tall;
  std::istringstream in(text);
  for (std::string word; in >> word;) {
    flat += word + " ";
    tall += word + "\n\t\n";
  }
  // The same sixteen records with single spaces, and with newline-tab-newline between tokens, must
  // yield the same family-9 data.
  const auto a = read_metadata(9, dir.write("a.txt", text));
  const auto b = read_metadata(9, dir.write("b.txt", flat));
  const auto c = read_metadata(9, dir.write("c.txt", tall));
  EXPECT_EQ(a.type.patterns, b.type.patterns);
  EXPECT_EQ(a.type.adjacency, c.type.adjacency);
  EXPECT_EQ(a.inner_signs, c.inner_signs);
}

TEST(Metadata, InnerSigns) {
  TempDir dir;
  // The mirror image of a counter-clockwise convex hexagon: every triple clockwise.
  Record mirrored = small_record(0);
  for (auto& [x, y] : mirrored.points) x = -x;
  for (int32_t sign : read_metadata(0, dir.write("m.txt", metadata_text({mirrored}))).inner_signs)
    EXPECT_EQ(sign, -1);
  // Coordinates at the accepted limit: the determinants need 64 bits and get them.
  Record far = small_record(0);
  // Coordinate differences reach 2e9, so cross products reach about 4e18, below the signed 64-bit
  // limit of about 9.2e18.
  far.points = {{{-1000000000, -1000000000},
                 {1000000000, -1000000000},
                 {1000000000, 1000000000},
                 {-1000000000, 1000000000},
                 {0, 1},
                 {1, 3}}};
  const auto signs = read_metadata(0, dir.write("f.txt", metadata_text({far}))).inner_signs;
  // (0,1,2), (0,1,3) counter-clockwise; (2,3,4): from (1e9,1e9) to (-1e9,1e9), (0,1) is left.
  EXPECT_EQ(signs[0], 1);
  EXPECT_EQ(signs[1], 1);
  EXPECT_EQ(signs[16], 1);
  // (0,4,5): (-1e9,-1e9), (0,1), (1,3): (1e9+1)(1e9+3) - (1e9)(1e9+1) > 0.
  EXPECT_EQ(signs[9], 1);
  // (1,4,5): (1e9,-1e9), (0,1), (1,3): (-1e9)(1e9+3) - (-1e9+1)(1e9+1) < 0.
  EXPECT_EQ(signs[15], -1);
}

}  // namespace
}  // namespace rq47h6::testing
