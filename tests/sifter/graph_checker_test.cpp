// The graph checker: radial hull gaps, frame set-up and the rotation rows,
// which must be the counter-clockwise order of the directions of real points.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "fixtures.hpp"
#include "pentagon/independent_graph_checker.hpp"
#include "pentagon/independent_keys.hpp"
#include "tests/support/files.hpp"

namespace {

using Checker = rq47future::IndependentGraphChecker<5>;
using Matrices = rq47future::SignedRadialMatrices<5>;
using sifter_test::P;

// The fixture's signed matrices for the eleven cells of the regular pentagon, indexed by radial
// ID. Entry [a][b] is orient(corner a, corner b, the cell's point).
Matrices catalogue() { return sifter_test::signed_matrices(sifter_test::data().radials); }

// Returns the message of the invalid_argument thrown by call. The tests expect an empty string
// when the call succeeds.
std::string invalid_argument_of(const std::function<void()>& call) {
  return test_support::failure_of<std::invalid_argument>(call);
}

// The 35 orientation signs of inner-point triples i < j < k, in lexicographic order, which is the
// form initialize_frame takes.
std::array<std::int32_t, 35> inner_signs(const sifter_test::Inner& inner) {
  std::array<std::int32_t, 35> signs{};
  int t = 0;
  for (int i = 0; i < 7; ++i)
    for (int j = i + 1; j < 7; ++j)
      for (int k = j + 1; k < 7; ++k)
        signs[t++] = sifter_test::orient(inner[i], inner[j], inner[k]);
  return signs;
}

TEST(GraphChecker, ConstantTables) {
  const auto checker = std::make_unique<Checker>();
  // Row i lists the direction IDs from corner i toward i+1, i+2, i+3, i+4. Row 1 is 1→2 (2·11=22),
  // 1→3 (24), 1→4 (26), 1→0 (1).
  const std::array<std::array<std::uint8_t, 4>, 5> rays = {
      {{0, 2, 4, 6}, {22, 24, 26, 1}, {42, 44, 3, 23}, {60, 5, 25, 43}, {7, 27, 45, 61}}};
  EXPECT_EQ(checker->outer_rays, rays);
  EXPECT_EQ(checker->pair_index[0][1], 0);
  // The lookup works in both orders: [11][0] matches sifter_test::pair_index(0, 11) = 10, and
  // [10][11] is the last of the 66 pairs.
  EXPECT_EQ(checker->pair_index[11][0], 10);
  EXPECT_EQ(checker->pair_index[1][2], 11);
  EXPECT_EQ(checker->pair_index[10][11], 65);
  EXPECT_EQ(checker->pair_line[6][5], 20);
  // Corner 3's successors are the other corners in cyclic order starting after 3.
  EXPECT_EQ(checker->successors[3], (std::array<std::int32_t, 4>{4, 0, 1, 2}));
  EXPECT_FALSE(checker->radials_ready);
  EXPECT_FALSE(checker->frame_ready);
}

TEST(GraphChecker, HullGapsOfTheCatalogue) {
  const Matrices m = catalogue();
  // Centre of a regular pentagon: [a][b] = +1 exactly when (b - a) mod 5 is 1 or 2.
  for (int a = 0; a < 5; ++a)
    for (int b = 0; b < 5; ++b)
      EXPECT_EQ(m[0][a][b], a == b ? 0 : ((b - a + 5) % 5 <= 2 ? 1 : -1)) << a << ' ' << b;
  // Every gap count stays within 1–3 with first +1 for the interior cells. The counts agree with
  // radial_of's per-corner counts, which are 2 for the centre.
  const auto checker = std::make_unique<Checker>();
  checker->initialize_radials(m);
  EXPECT_TRUE(checker->radials_ready);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(checker->hull_gaps[i][0].count, 2);
    EXPECT_EQ(checker->hull_gaps[i][0].first, 1);
    for (int r = 0; r < 11; ++r) {
      EXPECT_EQ(checker->hull_gaps[i][r].first, 1);
      EXPECT_GE(checker->hull_gaps[i][r].count, 1);
      EXPECT_LE(checker->hull_gaps[i][r].count, 3);
    }
    // The triangle at corner i lies between the two diagonals from i; the
    // cell on edge (i, i+1) lies next to the ray toward i+1.
    EXPECT_EQ(checker->hull_gaps[i][1 + i].count, 2);
    EXPECT_EQ(checker->hull_gaps[i][6 + i].count, 1);
  }
}

TEST(GraphChecker, CommittedCatalogueHasTheCentreRadial) {
  std::ifstream in(std::string(RQ47_SOURCE_DIR) + "/pentagon/radials.txt");
  // Without the data file the test is skipped. Otherwise the committed catalogue must match the
  // one recomputed from grid witnesses sign for sign.
  if (!in) GTEST_SKIP() << "pentagon/radials.txt is not in this tree";
  rq47future::IndependentKeys<5> keys;
  keys.load(in);
  const auto checker = std::make_unique<Checker>();
  checker->initialize_radials(rq47future::signed_radial_matrices(keys));
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(checker->hull_gaps[i][0].count, 2);
    EXPECT_EQ(checker->hull_gaps[i][0].first, 1);
  }
  EXPECT_EQ(rq47future::signed_radial_matrices(keys), catalogue());
}

// A point just outside edge (4, 0) sees every other outer point to its left
// from corner 0 (gap 4) and lies right of the ray from 4 toward 0 (first -1).
TEST(GraphChecker, PointOutsideAnEdgeHasAFullGap) {
  const auto pentagon = sifter_test::regular_pentagon();
  // ((951+0)/2+100, (309+1000)/2+100) = (575, 754), a point beyond edge (4, 0). Cell 5's matrix is
  // replaced with this point's orientations, and initialize_radials still accepts it.
  const P c{(pentagon[4].x + pentagon[0].x) / 2 + 100, (pentagon[4].y + pentagon[0].y) / 2 + 100};
  Matrices m = catalogue();
  for (int a = 0; a < 5; ++a)
    for (int b = 0; b < 5; ++b)
      m[5][a][b] = a == b ? 0 : sifter_test::orient(pentagon[a], pentagon[b], c);
  const auto checker = std::make_unique<Checker>();
  checker->initialize_radials(m);
  EXPECT_EQ(checker->hull_gaps[0][5].count, 4);
  EXPECT_EQ(checker->hull_gaps[0][5].first, 1);
  EXPECT_EQ(checker->hull_gaps[4][5].first, -1);
}

struct MatrixCase {
  const char* name;
  std::function<void(Matrices&)> edit;
  const char* message;
};

// Setting both entries keeps the matrix antisymmetric, so the case can fail only on the gap rule.
void set_pair(Matrices& m, int r, int a, int b, int value) {
  m[r][a][b] = value;
  m[r][b][a] = -value;
}

// Each case edits one cell of a valid catalogue. The first four break the matrix shape: a nonzero
// diagonal, an entry outside ±1, a zero off-diagonal pair, and a symmetric pair.
const std::vector<MatrixCase> MATRIX_CASES = {
    {"diagonal_1", [](Matrices& m) { m[3][2][2] = 1; }, "invalid independent radial sign matrix"},
    {"entry_2", [](Matrices& m) { m[3][1][4] = 2; }, "invalid independent radial sign matrix"},
    {"entry_0",
     [](Matrices& m) {
       m[3][1][4] = 0;
       m[3][4][1] = 0;
     },
     "invalid independent radial sign matrix"},
    {"not_antisymmetric",
     [](Matrices& m) {
       m[3][0][1] = 1;
       m[3][1][0] = 1;
     },
     "invalid independent radial sign matrix"},
    {"row_alternating_signs",
     [](Matrices& m) {
       // Read along corners 1, 2, 3, 4, row 0 of cell 8 becomes +, −, +, −.
       set_pair(m, 8, 0, 1, 1);
       set_pair(m, 8, 0, 2, -1);
       set_pair(m, 8, 0, 3, 1);
       set_pair(m, 8, 0, 4, -1);
     },
     "radial signs disagree with convex-hull gap"},
    {"row_minus_first_then_plus",
     [](Matrices& m) {
       // Read along its successors 2, 3, 4, 0, row 1 of cell 2 becomes −, +, −, −.
       set_pair(m, 2, 1, 2, -1);
       set_pair(m, 2, 1, 3, 1);
       set_pair(m, 2, 1, 4, -1);
       set_pair(m, 2, 1, 0, -1);
     },
     "radial signs disagree with convex-hull gap"},
};

class RadialMatrices : public ::testing::TestWithParam<MatrixCase> {};

TEST_P(RadialMatrices, AreRejected) {
  Matrices m = catalogue();
  GetParam().edit(m);
  const auto checker = std::make_unique<Checker>();
  EXPECT_EQ(invalid_argument_of([&] { checker->initialize_radials(m); }), GetParam().message);
  EXPECT_FALSE(checker->radials_ready);
}

INSTANTIATE_TEST_SUITE_P(Cases, RadialMatrices, ::testing::ValuesIn(MATRIX_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GraphChecker, FrameInitialisationErrors) {
  const auto checker = std::make_unique<Checker>();
  const std::array<std::uint32_t, 5> patterns{1, 2, 3, 4, 5};
  std::array<std::int32_t, 35> signs;
  signs.fill(1);
  // Frame set-up before the radials are loaded is refused.
  EXPECT_EQ(invalid_argument_of([&] { checker->initialize_frame(patterns, signs); }),
            "initialize_radials must precede frame initialization");
  checker->initialize_radials(catalogue());
  EXPECT_EQ(invalid_argument_of([&] {
              // 2097152 = 2^21 is one past the 21 inner pair-line bits. 2097151, with all bits
              // set, is accepted below.
              checker->initialize_frame({1, 2, 3, 2097152, 5}, signs);
            }),
            "invalid frame pattern");
  EXPECT_FALSE(checker->frame_ready);
  EXPECT_EQ(invalid_argument_of([&] {
              checker->initialize_frame({1, 2, 3, 2097151, 5}, signs);
            }),
            "");
  EXPECT_TRUE(checker->frame_ready);
  // A zero sign, meaning a collinear triple, is refused. frame_ready is cleared even though the
  // previous frame was accepted.
  signs[34] = 0;
  EXPECT_EQ(invalid_argument_of([&] { checker->initialize_frame(patterns, signs); }),
            "invalid inner sign");
  EXPECT_FALSE(checker->frame_ready);
}

struct Frame {
  std::vector<P> points;
  std::array<std::uint32_t, 5> patterns{};
  std::array<std::int32_t, 35> signs{};
  std::array<std::int32_t, 7> radials{};
  std::array<std::uint8_t, 132> colours{};
};

// Converts each fixture row into checker inputs. The inner signs come from the type record's
// points, which are the inner points the row was made from, and the colour digits become values
// 0–2.
std::vector<Frame> frames() {
  std::vector<Frame> result;
  const auto& d = sifter_test::data();
  for (const auto& row : d.rows) {
    Frame f;
    const auto& inner = d.types[row.family].points;
    f.points = row.points;
    for (int o = 0; o < 5; ++o) f.patterns[o] = static_cast<std::uint32_t>(row.patterns[o]);
    f.signs = inner_signs(inner);
    for (int k = 0; k < 7; ++k) f.radials[k] = static_cast<std::int32_t>(row.radials[k]);
    for (int t = 0; t < 132; ++t) f.colours[t] = static_cast<std::uint8_t>(row.colours[t] - '0');
    result.push_back(f);
  }
  return result;
}

TEST(GraphChecker, RotationRowsAreTheCounterClockwiseOrderOfRealPoints) {
  const auto checker = std::make_unique<Checker>();
  checker->initialize_radials(catalogue());
  const auto all = frames();
  ASSERT_GE(all.size(), 10u);
  for (const Frame& f : all) {
    checker->initialize_frame(f.patterns, f.signs);
    ASSERT_TRUE(checker->check_edges(f.radials, f.colours));
    for (int p = 0; p < 12; ++p) {
      // rotation[p] holds 11 directions, a half turn. Appending each one's reverse (id ^ 1) gives
      // the full 22-direction turn.
      const auto& row = checker->rotation[p];
      std::vector<int> turn(row.begin(), row.end());
      for (int id : row) turn.push_back(id ^ 1);
      EXPECT_EQ(turn, sifter_test::ccw_directions(f.points, p, row[0])) << "point " << p;
      if (p < 5) {
        // A corner's half turn runs from the next corner to the previous one, at position 10, so
        // it spans exactly the pentagon's inside angle at p.
        EXPECT_EQ(row[0], sifter_test::direction_id(p, (p + 1) % 5));
        EXPECT_EQ(row[10], sifter_test::direction_id(p, (p + 4) % 5));
      } else {
        EXPECT_EQ(row[0], sifter_test::direction_id(p, 0));
      }
    }
  }
}

// Every pair of neighbouring directions around every point, given one colour (the
// second takes the first's colour, or the first the second's), fails. The table
// includes the two pairs where the turn wraps from a direction's half turn to the
// opposite one (positions 10, 11 and 21, 0 of the turn), and cases where such a pair
// is the only one with one colour in the whole graph.
TEST(GraphChecker, EveryPairOfNeighbouringDirectionsWithOneColourFails) {
  const auto checker = std::make_unique<Checker>();
  checker->initialize_radials(catalogue());
  // only_a_wrap_around_pair counts edits where a wrap-around pair is the only single-coloured pair
  // among all 264. There, no other conflict can explain a rejection.
  std::size_t cases = 0, only_a_wrap_around_pair = 0;
  for (const Frame& f : frames()) {
    checker->initialize_frame(f.patterns, f.signs);
    ASSERT_TRUE(checker->check_edges(f.radials, f.colours));
    ASSERT_TRUE(checker->check_edges(f.radials, f.colours));  // memo entries reused
    // The turns of the twelve points, from the checker's own first direction, and
    // every neighbouring pair of the graph (264 of them).
    std::vector<std::vector<int>> turns;
    std::vector<std::pair<int, int>> pairs;
    for (int p = 0; p < 12; ++p) {
      // The turns start from the checker's own first direction, so position i here matches the
      // checker's rotation.
      turns.push_back(sifter_test::ccw_directions(f.points, p, checker->rotation[p][0]));
      for (std::size_t i = 0; i < turns[p].size(); ++i)
        pairs.push_back({turns[p][i], turns[p][(i + 1) % turns[p].size()]});
    }
    ASSERT_EQ(pairs.size(), 264u);
    for (int p = 0; p < 12; ++p) {
      const std::vector<int>& turn = turns[p];
      for (std::size_t i = 0; i < turn.size(); ++i) {
        const int first = turn[i], second = turn[(i + 1) % turn.size()];
        // Position 10 pairs turn[10] with turn[11] = turn[0] ^ 1, and position 21 pairs turn[21]
        // with turn[0].
        const bool wraps = i == 10 || i == 21;
        for (const auto& [from, to] : {std::pair{first, second}, std::pair{second, first}}) {
          auto colours = f.colours;
          // Only the to direction is recoloured, and every other direction keeps its proper
          // colour.
          colours[to] = colours[from];
          SCOPED_TRACE(testing::Message() << "point " << p << " position " << i << " direction "
                                          << to << (wraps ? " (wrap-around)" : ""));
          EXPECT_FALSE(checker->check_edges(f.radials, colours));
          // The repeated call on the same input must give the same answer from the memo.
          EXPECT_FALSE(checker->check_edges(f.radials, colours));
          std::size_t one_colour = 0;
          for (const auto& [u, v] : pairs) one_colour += colours[u] == colours[v];
          if (wraps && one_colour == 1) ++only_a_wrap_around_pair;
          ++cases;
        }
      }
    }
    // After all the failing edits, the original colouring passes again.
    EXPECT_TRUE(checker->check_edges(f.radials, f.colours));
  }
  // One case per point, position and direction of the pair: rows × 12 × 22 × 2.
  EXPECT_EQ(cases, frames().size() * 12 * 22 * 2);
  EXPECT_GT(only_a_wrap_around_pair, 0u);
}

TEST(GraphChecker, RadialsThatContradictTheFrameOrAreOutOfRangeFail) {
  const auto checker = std::make_unique<Checker>();
  checker->initialize_radials(catalogue());
  const Frame f = frames().front();
  // With radials loaded but no frame, check_edges reports failure instead of throwing.
  EXPECT_FALSE(checker->check_edges(f.radials, f.colours));  // no frame yet
  checker->initialize_frame(f.patterns, f.signs);
  // IDs outside 0–10 are rejected.
  for (const std::int32_t bad : {-1, 11, 1000}) {
    auto radials = f.radials;
    radials[3] = bad;
    EXPECT_FALSE(checker->check_edges(radials, f.colours));
  }
  // 7 inner points × 10 other cells gives 70 trials.
  int rejected = 0;
  for (int k = 0; k < 7; ++k)
    for (int r = 0; r < 11; ++r) {
      if (r == f.radials[k]) continue;
      auto radials = f.radials;
      radials[k] = r;
      rejected += checker->check_edges(radials, f.colours) ? 0 : 1;
    }
  // A wrong cell reorders some point's directions; a proper colouring of the
  // true order rarely survives that.
  EXPECT_GT(rejected, 30);
  EXPECT_TRUE(checker->check_edges(f.radials, f.colours));
}

}  // namespace

namespace {

// The committed rows with the twelve points they were computed from: the
// checker's rows must be the angular order of those points, and the rows'
// radial IDs the cells the points lie in.
TEST(GraphChecker, CommittedRowsMatchTheirPoints) {
  const std::string root = std::string(RQ47_SOURCE_DIR) + "/pentagon/";
  std::ifstream points_file(root + "sample_points.txt"), rows_file(root + "samples.txt"),
      radials_file(root + "radials.txt");
  if (!points_file || !rows_file || !radials_file) GTEST_SKIP() << "pentagon data not in this tree";
  std::map<std::uint64_t, std::vector<P>> points_of;
  // Each record is an id followed by twelve x y pairs. Blank and # lines are skipped, and a short
  // record fails the assertion.
  for (std::string line; std::getline(points_file, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream in(line);
    std::uint64_t id = 0;
    std::vector<P> points(12);
    in >> id;
    for (P& p : points) in >> p.x >> p.y;
    ASSERT_TRUE(in) << line;
    points_of[id] = points;
  }
  rq47future::IndependentKeys<5> keys;
  keys.load(radials_file);
  const auto checker = std::make_unique<Checker>();
  checker->initialize_radials(rq47future::signed_radial_matrices(keys));

  std::size_t rows = 0;
  long long profile = 0, family = 0;
  std::uint64_t id = 0;
  // Rows use Row::text's layout. The loop ends when the next profile, family and id cannot be
  // read.
  while (rows_file >> profile >> family >> id) {
    std::array<std::uint32_t, 5> patterns{};
    std::array<std::int32_t, 7> radials{};
    std::string signs, colour_word;
    for (auto& p : patterns) rows_file >> p;
    for (auto& r : radials) rows_file >> r;
    rows_file >> signs >> colour_word;
    ASSERT_TRUE(points_of.count(id)) << "sample " << id;
    const std::vector<P>& points = points_of[id];
    sifter_test::Pentagon pentagon{};
    sifter_test::Inner inner{};
    // The first five points are the pentagon and the rest are inner, as twelve_points orders them.
    std::copy(points.begin(), points.begin() + 5, pentagon.begin());
    std::copy(points.begin() + 5, points.end(), inner.begin());
    ASSERT_EQ(sifter_test::side_patterns(pentagon, inner),
              (std::array<long long, 5>{patterns[0], patterns[1], patterns[2], patterns[3],
                                        patterns[4]}));
    // radial_of uses the row's own pentagon, while the checker uses the committed catalogue.
    for (int k = 0; k < 7; ++k)
      EXPECT_EQ(radials[k], sifter_test::radial_of(pentagon, inner[k])) << id;
    std::array<std::uint8_t, 132> colours{};
    for (int t = 0; t < 132; ++t) colours[t] = static_cast<std::uint8_t>(colour_word[t] - '0');
    // The frame's inner signs are computed from the points themselves.
    checker->initialize_frame(patterns, inner_signs(inner));
    ASSERT_TRUE(checker->check_edges(radials, colours)) << "sample " << id;
    for (int p = 0; p < 12; ++p) {
      const auto& row = checker->rotation[p];
      std::vector<int> turn(row.begin(), row.end());
      for (int d : row) turn.push_back(d ^ 1);
      ASSERT_EQ(turn, sifter_test::ccw_directions(points, p, row[0]))
          << "sample " << id << " point " << p;
    }
    ++rows;
  }
  // The row count must equal the number of distinct sample ids in the points file.
  EXPECT_EQ(rows, points_of.size());
}

}  // namespace
