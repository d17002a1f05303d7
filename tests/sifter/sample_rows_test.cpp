// The row loop: every row failure in the order the checks run, the end of
// input, and the counters and rows handed on.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "fixtures.hpp"
#include "pentagon/sample_rows.hpp"
#include "tests/support/files.hpp"

namespace {

using sifter_test::Row;

// These tests drive SampleRowChecker::check_stream over text built from fixture rows and record
// the thrown message, the returned counters and each row given to the callback. RowLoop reads the
// fixture types through a temporary file and builds signed radial matrices from the fixture
// radials. It initialises one IndependentGraphChecker with them before any run. Parameterised
// cases edit one valid row, often adding a second fault so the expected message shows which check
// runs first. Other tests cover multi-row and empty streams, failed streams, coordinates too wide
// for 64-bit products, collinear type points and a randomised comparison of the relation check
// with a plain loop.
struct Outcome {
  std::string message;
  rq47h5::SampleCounters counters;
  std::vector<rq47h5::SampleRow> rows;
};

class RowLoop {
 public:
  // The types are read inside the constructor while the temporary directory still exists.
  // initialize_radials runs once here, before any run hands the checker to a SampleRowChecker.
  RowLoop() {
    test_support::TempDir dir;
    types = rq47h5::read_types(
        dir.write("types.txt", sifter_test::types_text(sifter_test::data().types)));
    matrices = sifter_test::signed_matrices(sifter_test::data().radials);
    checker->initialize_radials(matrices);
  }

  // A fresh SampleRowChecker is made for each run, sharing the loop's types, matrices and checker.
  // The counters are assigned only when check_stream returns, so after a failure they keep their
  // defaults, while rows still holds every row handed on before the failure.
  Outcome run(std::istream& in) {
    Outcome outcome;
    rq47h5::SampleRowChecker rows(types, matrices, *checker);
    outcome.message = test_support::failure_of([&] {
      outcome.counters =
          rows.check_stream(in, [&](const rq47h5::SampleRow& row) { outcome.rows.push_back(row); });
    });
    return outcome;
  }

  Outcome run(const std::string& text) {
    std::istringstream in(text);
    return run(in);
  }

  std::vector<rq47h5::InnerType> types;
  rq47future::SignedRadialMatrices<5> matrices{};
  std::unique_ptr<rq47future::IndependentGraphChecker<5>> checker =
      std::make_unique<rq47future::IndependentGraphChecker<5>>();
};

const Row& valid_row() { return sifter_test::data().rows.at(0); }

// The sign word of `row` with the outer/outer/inner signs of inner label k
// taken from radial r instead of the row's own.
void move_to_radial(Row& row, int k, int r) {
  const auto& bits = sifter_test::data().radials[r].bits;
  row.radials[k] = r;
  for (int a = 0; a < 5; ++a)
    for (int b = a + 1; b < 5; ++b)
      row.signs[sifter_test::triple_index(a, b, 5 + k)] = bits[a][b] ? '-' : '+';
}

void first_neighbour_pair_colour_clash(Row& row) {
  // The first two directions around outer point 0 in exact angular order.
  const auto turn = sifter_test::ccw_directions(row.points, 0, sifter_test::direction_id(0, 1));
  row.colours[turn[1]] = row.colours[turn[0]];
}

struct RowCase {
  const char* name;
  std::function<void(Row&)> edit;
  std::function<void(std::string&)> edit_text;
  const char* message;
};

// The sign word has 220 letters, one per triple of the 12 points, so lengths 219 and 221 fail;
// colours number 132, and patterns must be below 2^21. Paired faults show the order: profile,
// family, patterns, radial IDs, word lengths, signs, GP relations, colours, edges.
const std::vector<RowCase> ROW_CASES = {
    {"valid", nullptr, nullptr, ""},
    {"profile_5", [](Row& r) { r.profile = 5; }, nullptr, "Unknown pentagon profile"},
    {"profile_42", [](Row& r) { r.profile = 42; }, nullptr, "Unknown pentagon profile"},
    {"profile_not_compared_with_patterns", [](Row& r) { r.profile = 41; }, nullptr, ""},
    {"family_135", [](Row& r) { r.family = 135; }, nullptr, "Invalid sample family"},
    {"family_minus_1", [](Row& r) { r.family = -1; }, nullptr, "Invalid sample family"},
    {"family_before_pattern",
     [](Row& r) {
       r.family = 135;
       r.patterns[0] = -1;
     },
     nullptr, "Invalid sample family"},
    {"pattern_2097152", [](Row& r) { r.patterns[3] = 2097152; }, nullptr, "Invalid sample pattern"},
    {"pattern_minus_1", [](Row& r) { r.patterns[0] = -1; }, nullptr, "Invalid sample pattern"},
    {"pattern_before_radial",
     [](Row& r) {
       r.patterns[4] = 1LL << 40;
       r.radials[0] = 11;
     },
     nullptr, "Invalid sample pattern"},
    {"radial_11", [](Row& r) { r.radials[6] = 11; }, nullptr, "Invalid sample radial ID"},
    {"radial_minus_1", [](Row& r) { r.radials[0] = -1; }, nullptr, "Invalid sample radial ID"},
    {"radial_before_words",
     [](Row& r) {
       r.radials[6] = 11;
       r.signs.pop_back();
     },
     nullptr, "Invalid sample radial ID"},
    {"sign_word_219", [](Row& r) { r.signs.pop_back(); }, nullptr, "Truncated sample row"},
    {"sign_word_221", [](Row& r) { r.signs.push_back('+'); }, nullptr, "Truncated sample row"},
    {"colour_word_133", [](Row& r) { r.colours.push_back('0'); }, nullptr, "Truncated sample row"},
    {"colour_word_missing", nullptr, [](std::string& t) { t.erase(t.rfind(' ')); },
     "Truncated sample row"},
    {"outer_triple_minus", [](Row& r) { r.signs[0] = '-'; }, nullptr,
     "Sample expanded signs differ from its key/frame/type"},
    {"wrong_sign_10_letter_50",
     [](Row& r) {
       // A wrong sign at index 10 ahead of a bad letter at index 50 gives the mismatch message,
       // and the next case swaps them to get the letter message. The word is therefore checked
       // position by position.
       r.signs[10] = r.signs[10] == '+' ? '-' : '+';
       r.signs[50] = 'x';
     },
     nullptr, "Sample expanded signs differ from its key/frame/type"},
    {"letter_10_wrong_sign_50",
     [](Row& r) {
       r.signs[10] = 'x';
       r.signs[50] = r.signs[50] == '+' ? '-' : '+';
     },
     nullptr, "Invalid sample sign character"},
    {"radial_sign_flipped", [](Row& r) { r.signs[3] = r.signs[3] == '+' ? '-' : '+'; }, nullptr,
     "Sample expanded signs differ from its key/frame/type"},
    {"frame_sign_flipped", [](Row& r) { r.signs[34] = r.signs[34] == '+' ? '-' : '+'; }, nullptr,
     "Sample expanded signs differ from its key/frame/type"},
    {"inner_sign_flipped", [](Row& r) { r.signs[185] = r.signs[185] == '+' ? '-' : '+'; }, nullptr,
     "Sample expanded signs differ from its key/frame/type"},
    {"pattern_bit_flipped", [](Row& r) { r.patterns[2] ^= 1 << 7; }, nullptr,
     "Sample expanded signs differ from its key/frame/type"},
    {"radial_contradicting_frame", [](Row& r) { move_to_radial(r, 0, r.radials[0] == 0 ? 6 : 0); },
     nullptr, "Sample violates a rank-three GP relation"},
    {"colour_3", [](Row& r) { r.colours[77] = '3'; }, nullptr, "Invalid sample colour"},
    {"colour_letter", [](Row& r) { r.colours[0] = 'a'; }, nullptr, "Invalid sample colour"},
    {"relation_before_colour",
     [](Row& r) {
       // The radial change breaks a GP relation, and it wins over the bad colour, so relations are
       // checked before colours.
       move_to_radial(r, 0, r.radials[0] == 0 ? 6 : 0);
       r.colours[77] = '3';
     },
     nullptr, "Sample violates a rank-three GP relation"},
    {"neighbours_share_colour", [](Row& r) { first_neighbour_pair_colour_clash(r); }, nullptr,
     "Independent sample264-edge check failed"},
    {"trailing_word", nullptr, [](std::string& t) { t += "end\n"; }, "Sample stream read failed"},
    {"cut_after_two_tokens", nullptr, [](std::string& t) { t += "41 3"; }, ""},
    {"cut_after_four_tokens", nullptr, [](std::string& t) { t += "41 3 9 12\n"; },
     "Truncated sample row"},
    {"no_final_newline", nullptr, [](std::string& t) { t.pop_back(); }, ""},
    {"pattern_word", nullptr, [](std::string& t) { t += "41 3 9 x 0 0 0 0 0 0 0 0 0 0 0 + 0\n"; },
     "Truncated sample row"},
};

class RowChecks : public ::testing::TestWithParam<RowCase> {};

TEST_P(RowChecks, ReportFirstFailingCheck) {
  const RowCase& c = GetParam();
  Row row = valid_row();
  if (c.edit) c.edit(row);
  std::string text = row.text();
  if (c.edit_text) c.edit_text(text);
  RowLoop loop;
  const Outcome outcome = loop.run(text);
  EXPECT_EQ(outcome.message, c.message);
  // The sample counter is checked only for cases that must succeed, each of which holds exactly
  // one row.
  if (std::string(c.message).empty()) {
    EXPECT_EQ(outcome.counters.samples, 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, RowChecks, ::testing::ValuesIn(ROW_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RowLoop, EveryFixtureRowPassesAndIsHandedOnInOrder) {
  std::string text;
  for (const Row& row : sifter_test::data().rows) text += row.text();
  RowLoop loop;
  const Outcome outcome = loop.run(text);
  ASSERT_EQ(outcome.message, "");
  const auto n = sifter_test::data().rows.size();
  EXPECT_EQ(outcome.counters.samples, n);
  // Each passing row adds 3960 GP relations and 264 edges to the counters.
  EXPECT_EQ(outcome.counters.relations, 3960u * n);
  EXPECT_EQ(outcome.counters.edges, 264u * n);
  ASSERT_EQ(outcome.rows.size(), n);
  for (std::size_t i = 0; i < n; ++i) {
    const Row& expected = sifter_test::data().rows[i];
    const rq47h5::SampleRow& got = outcome.rows[i];
    EXPECT_EQ(got.profile, expected.profile);
    EXPECT_EQ(got.family, expected.family);
    EXPECT_EQ(got.sample_id, expected.sample_id);
    for (int k = 0; k < 7; ++k) EXPECT_EQ(got.radial_ids[k], expected.radials[k]);
    // Colours arrive as digit characters and are handed on as numbers, for example '2' - '0' = 2.
    for (int t = 0; t < 132; ++t) EXPECT_EQ(got.colours[t], expected.colours[t] - '0');
  }
}

TEST(RowLoop, EmptyAndBlankStreamsPassWithZeroCounters) {
  // Empty input and input with only blank lines must both pass without counting a sample.
  for (const std::string text : {"", "\n\n   \n"}) {
    RowLoop loop;
    const Outcome outcome = loop.run(text);
    EXPECT_EQ(outcome.message, "");
    EXPECT_EQ(outcome.counters.samples, 0u);
    EXPECT_EQ(outcome.counters.relations, 0u);
    EXPECT_EQ(outcome.counters.edges, 0u);
  }
}

TEST(RowLoop, FailedStreamCannotBeOpened) {
  std::istringstream in("");
  // A stream that is already failed is reported as unopenable, not as an empty pass.
  in.setstate(std::ios::failbit);
  RowLoop loop;
  EXPECT_EQ(loop.run(in).message, "Cannot open sample rows");
}

TEST(RowLoop, ASecondRowFailsAfterTheFirstWasHandedOn) {
  Row bad = valid_row();
  bad.colours[5] = '7';
  RowLoop loop;
  // The first row is handed on before the second row fails, so a failure does not withdraw rows
  // already delivered.
  const Outcome outcome = loop.run(valid_row().text() + bad.text());
  EXPECT_EQ(outcome.message, "Invalid sample colour");
  EXPECT_EQ(outcome.rows.size(), 1u);
}

TEST(RowLoop, InnerSignsAreExactForLargeCoordinates) {
  // Scaling a type's points keeps its signs; scaled to the edge of the 32-bit
  // range, some determinant products exceed 64 bits.
  const auto& rows = sifter_test::data().rows;
  const Row* chosen = nullptr;
  __int128 widest = 0;
  long long chosen_scale = 0;
  for (const Row& row : rows) {
    const auto& inner = sifter_test::data().types[row.family].points;
    long long reach = 1;
    for (const auto& p : inner) reach = std::max({reach, std::llabs(p.x), std::llabs(p.y)});
    // The scale keeps every scaled coordinate within int32. For example, reach 1000 gives scale
    // 2147483, so a difference of 2000 scales to 4294966000, and its square, about 1.84e19,
    // exceeds INT64_MAX.
    const long long scale = 2147483647LL / reach;
    for (int i = 0; i < 7; ++i)
      for (int j = 0; j < 7; ++j)
        for (int k = 0; k < 7; ++k) {
          const __int128 product = static_cast<__int128>((inner[j].x - inner[i].x) * scale) *
                                   ((inner[k].y - inner[i].y) * scale);
          const __int128 size = product < 0 ? -product : product;
          if (size > widest) widest = size, chosen = &row, chosen_scale = scale;
        }
  }
  ASSERT_NE(chosen, nullptr);
  // Without a product beyond 64 bits, the test would not exercise wide arithmetic.
  ASSERT_GT(widest, static_cast<__int128>(INT64_MAX));
  RowLoop loop;
  // Only the loop's copy of the type is scaled and the row text is unchanged, so the row must
  // still pass with its original signs.
  for (auto& p : loop.types[chosen->family].points) {
    p.x = static_cast<std::int32_t>(p.x * chosen_scale);
    p.y = static_cast<std::int32_t>(p.y * chosen_scale);
  }
  EXPECT_EQ(loop.run(chosen->text()).message, "");
}

TEST(RowLoop, CollinearTypePointsFailTheInnerDeterminant) {
  RowLoop loop;
  const Row& row = valid_row();
  auto& points = loop.types[row.family].points;
  // Reflecting point 4 through point 5 puts point 6 on the line through them, which gives a zero
  // determinant.
  points[6] = {2 * points[5].x - points[4].x, 2 * points[5].y - points[4].y};
  EXPECT_EQ(loop.run(row.text()).message, "Zero inner determinant");
}

}  // namespace

namespace {

// A plain five-level loop over the sign word, as the relations are written.
bool brute_force_relations_hold(const std::string& signs) {
  // chi returns 0 for a repeated point; otherwise it returns the stored sign of the sorted triple
  // times the parity of the sort. For example, (3,1,2) takes two swaps, so chi(3,1,2) equals the
  // stored sign of (1,2,3).
  auto chi = [&](int p, int q, int r) {
    if (p == q || q == r || p == r) return 0;
    int sign = 1;
    // sort the three points, counting transpositions
    if (p > q) std::swap(p, q), sign = -sign;
    if (q > r) std::swap(q, r), sign = -sign;
    if (p > q) std::swap(p, q), sign = -sign;
    return signs[sifter_test::triple_index(p, q, r)] == '+' ? sign : -sign;
  };
  for (int a = 0; a < 12; ++a)
    for (int x = 0; x < 12; ++x)
      for (int y = x + 1; y < 12; ++y)
        for (int z = y + 1; z < 12; ++z)
          for (int w = z + 1; w < 12; ++w) {
            // a is the apex, and x<y<z<w are four other points.
            if (a == x || a == y || a == z || a == w) continue;
            const int t1 = chi(a, x, y) * chi(a, z, w);
            const int t2 = -chi(a, x, z) * chi(a, y, w);
            const int t3 = chi(a, x, w) * chi(a, y, z);
            // The relation fails when all three terms are equal.
            if (t1 == t2 && t2 == t3) return false;
          }
  return true;
}

// Rows whose sign words follow a changed frame or changed radials pass the
// expansion check; the relation test must then agree with the plain loop.
TEST(RowLoop, RelationVerdictAgreesWithAPlainLoop) {
  // A fixed seed for the linear congruential step makes the 120 trials repeatable, and next(n)
  // takes its value from the high bits.
  std::uint64_t state = 12345;
  auto next = [&](int n) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<int>((state >> 33) % static_cast<std::uint64_t>(n));
  };
  int violations = 0, passes = 0;
  RowLoop loop;
  for (int trial = 0; trial < 120; ++trial) {
    Row row =
        sifter_test::data().rows[static_cast<std::size_t>(trial) % sifter_test::data().rows.size()];
    // Every third trial moves one inner label to a random radial. The others flip one pattern bit
    // and rewrite the matching triple (o, 5+b, 5+c), where t counts the pairs b<c in order, so the
    // expansion check still passes.
    if (trial % 3 == 0) {
      move_to_radial(row, next(7), next(11));
    } else {
      const int o = next(5), line = next(21);
      row.patterns[o] ^= 1LL << line;
      int t = 0;
      for (int b = 0; b < 7; ++b)
        for (int c = b + 1; c < 7; ++c, ++t)
          if (t == line)
            row.signs[sifter_test::triple_index(o, 5 + b, 5 + c)] =
                (row.patterns[o] >> line) & 1 ? '+' : '-';
    }
    const bool holds = brute_force_relations_hold(row.signs);
    const std::string message = loop.run(row.text()).message;
    EXPECT_EQ(message == "Sample violates a rank-three GP relation", !holds) << "trial " << trial;
    // No trial may fail the expansion check, because every edit kept the sign word consistent.
    EXPECT_NE(message, "Sample expanded signs differ from its key/frame/type") << "trial " << trial;
    (holds ? passes : violations) += 1;
  }
  // Both verdicts must occur more than 10 times, so the comparison tests both outcomes.
  EXPECT_GT(violations, 10);
  EXPECT_GT(passes, 10);
}

}  // namespace
