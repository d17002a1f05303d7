// The pentagon type reader: every failure in the order the reader checks, and
// what a valid file loads into.

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "fixtures.hpp"
#include "pentagon/types.hpp"
#include "tests/support/files.hpp"

namespace {

using sifter_test::TypeRecord;
using test_support::TempDir;

// Returns the runtime_error message read_types throws, or "" when the file loads, which is how
// METADATA_CASES marks valid files.
std::string read_error(const std::string& path) {
  return test_support::failure_of<std::runtime_error>([&] { rq47h5::read_types(path); });
}

// Pattern entries 0..n-1 with empty adjacency lists.
std::vector<std::pair<long long, std::vector<int>>> plain_patterns(int n) {
  // Ids rise strictly from 0 to n-1, so only the count, or a later edit, decides the outcome.
  std::vector<std::pair<long long, std::vector<int>>> patterns;
  for (int t = 0; t < n; ++t) patterns.push_back({t, {}});
  return patterns;
}

// Record edits run before rendering to text and text edits after, so a case can break either the
// values or the file layout; either edit may be null.
struct MetadataCase {
  const char* name;
  std::function<void(std::vector<TypeRecord>&)> edit_records;
  std::function<void(std::string&)> edit_text;
  const char* message;  // "" when the file must load
};

void replace_first_token(std::string& text, const std::string& token) {
  // Replaces everything before the first newline, which is the count line. text must contain a
  // newline, which is why empty_file clears the text instead.
  text = token + text.substr(text.find('\n'));
}

// Cases come in boundary pairs: counts 134 and 136 fail around 135; hull sizes 2 and 8 fail while
// 3 and 7 load; 512 patterns load and 513 fail; pattern 2097151 loads and 2097152 fails.
const std::vector<MetadataCase> METADATA_CASES = {
    {"valid", nullptr, nullptr, ""},
    {"count_134", nullptr, [](std::string& t) { replace_first_token(t, "134"); },
     "Expected all135 inner types"},
    {"count_136", nullptr, [](std::string& t) { replace_first_token(t, "136"); },
     "Expected all135 inner types"},
    {"count_word", nullptr, [](std::string& t) { replace_first_token(t, "many"); },
     "Expected all135 inner types"},
    {"empty_file", nullptr, [](std::string& t) { t.clear(); }, "Expected all135 inner types"},
    {"two_records_numbered_0", [](auto& r) { r[1].family = 0; }, nullptr,
     "Bad metadata type header"},
    {"hull_size_2", [](auto& r) { r[7].hull_size = 2; }, nullptr, "Bad metadata type header"},
    {"hull_size_8", [](auto& r) { r[7].hull_size = 8; }, nullptr, "Bad metadata type header"},
    {"hull_sizes_3_and_7",
     [](auto& r) {
       // Both ends of the accepted hull range appear in one file that must still load.
       r[7].hull_size = 3;
       r[8].hull_size = 7;
     },
     nullptr, ""},
    {"negative_forced_count",
     [](auto& r) {
       r[3].header = "3 5 -1 1 1";
       // Clearing forced keeps the rest of the record consistent, so only the negative count in
       // the header can fail.
       r[3].forced.clear();
     },
     nullptr, "Bad metadata type header"},
    {"no_actions", [](auto& r) { r[3].actions.clear(); }, nullptr, "Bad metadata type header"},
    {"no_patterns", [](auto& r) { r[3].patterns.clear(); }, nullptr, "Bad metadata type header"},
    {"512_patterns", [](auto& r) { r[3].patterns = plain_patterns(512); }, nullptr, ""},
    {"513_patterns", [](auto& r) { r[3].patterns = plain_patterns(513); }, nullptr,
     "Bad metadata type header"},
    {"header_word", [](auto& r) { r[3].header = "3 5 x 1 1"; }, nullptr,
     "Bad metadata type header"},
    {"forced_same_lines",
     [](auto& r) {
       // A forced event whose two lines are the same.
       r[4].forced[0] = {2, 2, 1};
     },
     nullptr, "Invalid forced event order"},
    {"forced_line_21",
     [](auto& r) {
       r[4].forced[0] = {0, 21, 1};
     },
     nullptr, "Invalid forced event order"},
    {"forced_line_minus_1",
     [](auto& r) {
       r[4].forced[0] = {-1, 3, 1};
     },
     nullptr, "Invalid forced event order"},
    {"forced_orientation_0",
     [](auto& r) {
       r[4].forced[0] = {0, 20, 0};
     },
     nullptr, "Invalid forced event order"},
    {"perm_repeated_label_before_sign", [](auto& r) { r[5].actions[0] = {0, 0, 1, 1, 3, 4, 5, 6}; },
     nullptr, "Invalid inner permutation"},
    {"perm_label_7", [](auto& r) { r[5].actions[0] = {1, 0, 1, 2, 3, 4, 5, 7}; }, nullptr,
     "Invalid inner permutation"},
    {"perm_label_minus_1", [](auto& r) { r[5].actions[0] = {1, -1, 1, 2, 3, 4, 5, 6}; }, nullptr,
     "Invalid inner permutation"},
    {"sign_0", [](auto& r) { r[5].actions[0] = {0, 0, 1, 2, 3, 4, 5, 6}; }, nullptr,
     "Invalid signed action"},
    {"pattern_2097151",
     [](auto& r) {
       // The largest accepted pattern id; the next case adds one and is refused.
       r[6].patterns.push_back({2097151, {}});
     },
     nullptr, ""},
    {"pattern_2097152",
     [](auto& r) {
       r[6].patterns.push_back({2097152, {}});
     },
     nullptr, "Invalid pattern metadata"},
    {"pattern_negative", [](auto& r) { r[6].patterns[0].first = -1; }, nullptr,
     "Invalid pattern metadata"},
    {"adjacency_length_P",
     [](auto& r) {
       r[6].patterns = plain_patterns(4);
       // An adjacency list as long as the pattern count, 4, still loads; the next case adds a
       // fifth entry and fails.
       r[6].patterns[1].second = {0, 1, 2, 3};
     },
     nullptr, ""},
    {"adjacency_length_P_plus_1",
     [](auto& r) {
       r[6].patterns = plain_patterns(4);
       r[6].patterns[1].second = {0, 1, 2, 3, 4};
     },
     nullptr, "Invalid pattern metadata"},
    {"equal_patterns",
     [](auto& r) {
       // Equal neighbours are refused just like a decreasing pair.
       r[6].patterns = {{8, {}}, {8, {}}};
     },
     nullptr, "Patterns must be strictly ordered"},
    {"decreasing_patterns",
     [](auto& r) {
       r[6].patterns = {{9, {}}, {8, {}}};
     },
     nullptr, "Patterns must be strictly ordered"},
    {"adjacent_id_P",
     [](auto& r) {
       r[6].patterns = plain_patterns(4);
       // With 4 patterns the last valid id is 3, so 4 is one past the end.
       r[6].patterns[2].second = {4};
     },
     nullptr, "Invalid adjacent pattern ID"},
    {"adjacent_id_minus_1",
     [](auto& r) {
       r[6].patterns = plain_patterns(4);
       r[6].patterns[2].second = {-1};
     },
     nullptr, "Invalid adjacent pattern ID"},
    {"adjacency_3_3",
     [](auto& r) {
       r[6].patterns = plain_patterns(4);
       // A repeated entry breaks strict order within an adjacency list.
       r[6].patterns[2].second = {3, 3};
     },
     nullptr, "Adjacency lists must be strictly ordered"},
    {"last_token_missing", nullptr, [](std::string& t) { t.erase(t.find_last_not_of(" \n")); },
     "Truncated metadata"},
    {"cut_after_last_header", nullptr,
     [](std::string& t) {
       // Keep only the header line of the last record: its coordinates and
       // forced event then read as zeros.
       std::string last = sifter_test::types_text({sifter_test::data().types.back()});
       // last is the text types_text writes for the final record alone; dropping its count line
       // leaves only that record's own lines.
       last.erase(0, last.find('\n') + 1);  // its own count line
       ASSERT_EQ(t.compare(t.size() - last.size(), last.size(), last), 0);
       // Cuts the file after the last record's header line. t.size() - last.size() is where that
       // record starts, and last.find('\n') + 1 is the header's length including its newline.
       t.erase(t.size() - last.size() + last.find('\n') + 1);
     },
     "Invalid forced event order"},
    {"complement_action_missing_complement",
     [](auto& r) {
       // An action with sign -1 and the identity permutation maps pattern p to 2097151 - p, as the
       // loading test below shows. Pattern 5 therefore needs 2097146, which is absent here.
       r[9].actions.push_back({-1, 0, 1, 2, 3, 4, 5, 6});
       r[9].patterns = {{5, {}}};
     },
     nullptr, "Signed action does not preserve pattern catalogue"},
    {"complement_action_closed",
     [](auto& r) {
       r[9].actions.push_back({-1, 0, 1, 2, 3, 4, 5, 6});
       // With 2097146 present the catalogue maps onto itself and the record loads.
       r[9].patterns = {{5, {}}, {2097151 - 5, {}}};
     },
     nullptr, ""},
    {"collinear_points",
     [](auto& r) {
       // Point 6 becomes the reflection of point 4 through point 5, so points 4, 5 and 6 lie on
       // one line.
       r[10].points[6] = {2 * r[10].points[5].x - r[10].points[4].x,
                          2 * r[10].points[5].y - r[10].points[4].y};
     },
     nullptr, "Zero inner determinant"},
    {"collinear_points_after_action_images",
     [](auto& r) {
       r[10].points[6] = {2 * r[10].points[5].x - r[10].points[4].x,
                          2 * r[10].points[5].y - r[10].points[4].y};
       r[11].actions.push_back({-1, 0, 1, 2, 3, 4, 5, 6});
       r[10].actions.push_back({-1, 0, 1, 2, 3, 4, 5, 6});
       // The collinear points are still present, yet the catalogue message is the one expected.
       r[10].patterns = {{5, {}}};
     },
     nullptr, "Signed action does not preserve pattern catalogue"},
    {"trailing_word", nullptr, [](std::string& t) { t += "# end\n"; }, "Trailing metadata tokens"},
    {"trailing_number", nullptr, [](std::string& t) { t += "0\n"; }, "Trailing metadata tokens"},
    {"trailing_blank_lines", nullptr, [](std::string& t) { t += "\n\n  \n"; }, ""},
};

class MetadataReader : public ::testing::TestWithParam<MetadataCase> {};

// Each case starts again from the fixture records in its own directory, so no edit carries over
// between cases.
TEST_P(MetadataReader, ReportsFirstFailingCheck) {
  const MetadataCase& c = GetParam();
  std::vector<TypeRecord> records = sifter_test::data().types;
  if (c.edit_records) c.edit_records(records);
  std::string text = sifter_test::types_text(records);
  if (c.edit_text) c.edit_text(text);
  TempDir dir;
  EXPECT_EQ(read_error(dir.write("types.txt", text)), c.message);
}

INSTANTIATE_TEST_SUITE_P(Cases, MetadataReader, ::testing::ValuesIn(METADATA_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MetadataReader, MissingFileReadsAsEmpty) {
  TempDir dir;
  // A missing file fails at the same first check as an empty one.
  EXPECT_EQ(read_error(dir / "absent.txt"), "Expected all135 inner types");
}

TEST(MetadataReader, LoadsRecordsWithActionImagesAndAdjacency) {
  std::vector<TypeRecord> records = sifter_test::data().types;
  // Exchanging labels 0 and 1 flips only pair-line (0,1), bit 0: 0 <-> 1.
  records[2].actions = {
      {1, 0, 1, 2, 3, 4, 5, 6}, {1, 1, 0, 2, 3, 4, 5, 6}, {-1, 0, 1, 2, 3, 4, 5, 6}};
  // 0 and 1 differ only in bit 0, as do 2097150 and 2097151, so the swap maps ids 0<->1 and 2<->3
  // while the complement reverses all four.
  records[2].patterns = {{0, {1, 3}}, {1, {}}, {2097150, {0}}, {2097151, {0, 1, 2}}};
  TempDir dir;
  const auto types = rq47h5::read_types(dir.write("types.txt", sifter_test::types_text(records)));
  ASSERT_EQ(types.size(), 135u);
  const rq47h5::InnerType& t = types[2];
  EXPECT_EQ(t.family, 2);
  EXPECT_EQ(t.points[3].x, records[2].points[3].x);
  EXPECT_EQ(t.points[3].y, records[2].points[3].y);
  EXPECT_EQ(t.patterns, (std::vector<std::int32_t>{0, 1, 2097150, 2097151}));
  // Action 0 is the identity with sign 1, so every pattern maps to its own index.
  EXPECT_EQ(t.actions[0].pattern_map, (std::vector<std::int32_t>{0, 1, 2, 3}));
  EXPECT_EQ(t.actions[1].pattern_map, (std::vector<std::int32_t>{1, 0, 3, 2}));
  EXPECT_EQ(t.actions[2].pattern_map, (std::vector<std::int32_t>{3, 2, 1, 0}));
  EXPECT_EQ(t.adjacency[0], (std::vector<std::int32_t>{1, 3}));
  // adjacent stores each list as a bit mask: {1,3} sets bits 1 and 3, giving 0b1010, and {0,1,2}
  // gives 0b0111.
  EXPECT_EQ(t.adjacent[0][0], 0b1010u);
  EXPECT_EQ(t.adjacent[3][0], 0b0111u);
  // An empty adjacency list yields an empty mask.
  EXPECT_EQ(t.adjacent[1][0], 0u);
  ASSERT_EQ(t.forced.size(), 1u);
  EXPECT_EQ(t.forced[0].line_v, 1);
}

TEST(Orientation, ExactAtTheEdgesOfThe32BitRange) {
  using rq47h5::Point;
  // With these extremes, coordinate differences reach 2^32 - 1.
  constexpr std::int32_t lo = INT32_MIN, hi = INT32_MAX;
  struct Case {
    Point a, b, c;
    int sign;
  };
  // (2^32 - 1)^2 overflows a 64-bit product: only exact arithmetic gets these.
  const std::vector<Case> cases = {
      {{lo, lo}, {hi, lo}, {lo, hi}, 1}, {{lo, lo}, {lo, hi}, {hi, lo}, -1},
      {{lo, lo}, {hi, hi}, {0, 0}, 0},   {{hi, hi}, {lo, hi}, {hi, lo}, 1},
      {{0, 0}, {1, 0}, {0, 1}, 1},
  };
  // (lo,lo), (hi,hi) and (0,0) lie on y = x and give 0; the last case is a small counterclockwise
  // turn giving +1.
  for (const Case& c : cases) EXPECT_EQ(rq47h5::orientation_sign(c.a, c.b, c.c), c.sign);
}

}  // namespace
