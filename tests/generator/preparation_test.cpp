/*
 * Tests Direct's construction and prepare_root on Types built in memory. Construction checks the
 * inner actions against the pattern family, fills each action's pattern_map in the Type passed to
 * it, and computes orbit minima and the crossing codes between every ordered pair of patterns.
 * prepare_root then derives, for one root pattern, which crossings must precede which, and reports
 * whether the forced records can agree at all.
 */
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "hexagon/frame_generator.hpp"
#include "tests/generator/fixtures.hpp"

namespace rq47h6::testing {
namespace {

// Writes a one-face guard file for the type's own family before constructing Direct. Type is
// passed by reference because construction writes pattern_map into it.
std::unique_ptr<Direct> prepare(Type& type, const TempDir& dir) {
  const std::string guard =
      dir.write("face_guard_data.txt", face_guard_text(type.family, {{0, {0, 2, 4, 6, 8}}}));
  return std::make_unique<Direct>(type, 1000000000000ULL, 1e12, std::chrono::steady_clock::now(),
                                  guard);
}

// Takes the Type by value, so each case changes only its own copy, and returns the thrown message.
std::string preparation_failure(Type type) {
  TempDir dir;
  return failure_of<std::runtime_error>([&] { prepare(type, dir); });
}

// All fifteen pair-line bits set, so every line is on side 1; XOR with it gives a pattern's
// complement.
constexpr int32_t ALL = 0x7fff;

TEST(Preparation, IdentityPassesAnyAdjacency) {
  TempDir dir;
  Record r;
  r.patterns = {3, 17, 1000, 20000};
  r.adjacency = {{1, 3}, {}, {0, 1, 3}, {2}};
  Type type = make_type(r);
  const auto direct = prepare(type, dir);
  // With only the identity, each pattern maps to itself and is its own orbit minimum, whatever the
  // adjacency.
  EXPECT_EQ(type.actions[0].pattern_map, (std::vector<int32_t>{0, 1, 2, 3}));
  for (int j = 0; j < 4; ++j) EXPECT_EQ(direct->orbit_min[j], j);
}

TEST(Preparation, Failures) {
  struct Case {
    std::string name;
    Record record;
    std::string message;
  };
  const Perm swap01 = {1, 0, 2, 3, 4, 5};
  std::vector<Case> cases;
  {
    Record r;  // the complement of 5 is missing
    r.actions = {{1, IDENTITY}, {-1, IDENTITY}};
    r.patterns = {5, 100, ALL ^ 100};
    r.adjacency = {{}, {2}, {1}};
    cases.push_back({"complement_missing", r, "Pattern family not closed under inner action"});
  }
  {
    Record r;  // swapping labels 0 and 1 turns pattern 0 into pattern 1
    r.actions = {{1, IDENTITY}, {1, swap01}};
    r.patterns = {0, 2};
    r.adjacency = {{}, {}};
    cases.push_back({"swap_leaves_family", r, "Pattern family not closed under inner action"});
  }
  {
    Record r;  // a → b needs ~b → ~a under an orientation-reversing action
    r.actions = {{1, IDENTITY}, {-1, IDENTITY}};
    r.patterns = {5, 100, ALL ^ 100, ALL ^ 5};
    r.adjacency = {{1}, {}, {}, {}};
    cases.push_back({"reversed_edge_missing", r, "Directed edge relation not symmetry-invariant"});
  }
  {
    Record r;  // the same edge unreversed is not enough
    r.actions = {{1, IDENTITY}, {-1, IDENTITY}};
    r.patterns = {5, 100, ALL ^ 100, ALL ^ 5};
    r.adjacency = {{1}, {}, {}, {2}};
    cases.push_back({"edge_not_reversed", r, "Directed edge relation not symmetry-invariant"});
  }
  {
    Record r;  // an orientation-preserving action keeps the direction
    r.actions = {{1, IDENTITY}, {1, swap01}};
    r.patterns = {0, 1, 2, 33};
    r.adjacency = {{2}, {}, {}, {}};
    cases.push_back(
        {"preserving_action_moves_edge", r, "Directed edge relation not symmetry-invariant"});
  }
  {
    // An action with sign +1 and the identity perm is required, so having no actions, or only the
    // sign -1 identity, is refused.
    Record r;
    r.actions = {};
    r.patterns = {5, ALL ^ 5};
    r.adjacency = {{1}, {0}};
    cases.push_back({"no_actions", r, "Inner type lacks the identity action"});
  }
  {
    Record r;
    r.actions = {{-1, IDENTITY}};
    r.patterns = {5, ALL ^ 5};
    r.adjacency = {{1}, {0}};
    cases.push_back({"identity_missing", r, "Inner type lacks the identity action"});
  }
  // make_type runs per case and preparation_failure copies the result, so no case sees a
  // pattern_map left by another.
  for (const Case& c : cases)
    EXPECT_EQ(preparation_failure(make_type(c.record)), c.message) << c.name;
}

TEST(Preparation, ImagesOrbitMinimaAndCrossings) {
  TempDir dir;
  Record r;
  const Perm swap01 = {1, 0, 2, 3, 4, 5};
  r.actions = {{1, IDENTITY}, {-1, IDENTITY}, {1, swap01}, {-1, swap01}};
  // Swapping labels 0 and 1 flips pair-line (0,1) and exchanges (0,2) with
  // (1,2): 0 <-> 1 and 2 <-> 33; the rest are complements.
  r.patterns = {0, 1, 2, 33, ALL ^ 33, ALL ^ 2, ALL ^ 1, ALL};
  r.adjacency = complete_adjacency(r.patterns.size());
  Type type = make_type(r);
  const auto direct = prepare(type, dir);
  // Action 1, with sign -1, sends each pattern to its complement, which is index 7 - i in this
  // list. Action 2 swaps neighbours in pairs, and action 3 does both, sending 0 to 6.
  EXPECT_EQ(type.actions[1].pattern_map, (std::vector<int32_t>{7, 6, 5, 4, 3, 2, 1, 0}));
  EXPECT_EQ(type.actions[2].pattern_map, (std::vector<int32_t>{1, 0, 3, 2, 5, 4, 7, 6}));
  EXPECT_EQ(type.actions[3].pattern_map, (std::vector<int32_t>{6, 7, 4, 5, 2, 3, 0, 1}));
  // The orbits are {0, 1, 6, 7} and {2, 3, 4, 5}, each labelled by its smallest index.
  EXPECT_EQ(std::vector<int32_t>(direct->orbit_min.begin(), direct->orbit_min.begin() + 8),
            (std::vector<int32_t>{0, 0, 2, 2, 2, 2, 0, 0}));
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(direct->crossing[i][i], 0u);
    for (int j = 0; j < 8; ++j) {
      uint32_t flipped = 0;
      // Reversing a step leaves each line from the other side, so crossing[j][i] is crossing[i][j]
      // with each code's low bit flipped.
      for (int code = 0; code < 30; ++code)
        if (direct->crossing[i][j] >> code & 1) flipped |= 1u << (code ^ 1);
      EXPECT_EQ(direct->crossing[j][i], flipped);
    }
  }
  // Complements cross every pair-line, once from each pattern's side.
  EXPECT_EQ(direct->crossing[0][7], 0x15555555u);
  EXPECT_EQ(direct->crossing[7][0], 0x2aaaaaaau);
  EXPECT_EQ(direct->crossing[2][5] | direct->crossing[5][2], ALL_CROSSINGS);
  // 33 and 1 differ on pair-line 5 only, which 33 leaves from side 1: code 11.
  EXPECT_EQ(direct->crossing[3][1], 1u << 11);
}

// Codes of pair-line L: leaving side 0 is 2L, leaving side 1 is 2L + 1.
constexpr int U = 2;
constexpr int V = 7;
constexpr int U0 = 2 * U, U1 = 2 * U + 1, V0 = 2 * V, V1 = 2 * V + 1;

struct RootCase {
  int side_u;
  int side_v;
  int32_t orientation;
  std::array<int, 4> order;  // the four crossings from the root onwards
};

class RootPreparation : public ::testing::TestWithParam<RootCase> {};

// Seen from a root on either side of U and V, the same record gives the
// rotation of its cyclic order that starts with the first crossing.
TEST_P(RootPreparation, ForcedOrderFromEitherSide) {
  const RootCase& c = GetParam();
  TempDir dir;
  Record r;
  r.forced = {{U, V, c.orientation}};
  const int32_t root_pattern = (c.side_u << U) | (c.side_v << V) | 0x1;
  r.patterns = {root_pattern};
  r.adjacency = {{}};
  Type type = make_type(r);
  const auto direct = prepare(type, dir);
  ASSERT_TRUE(direct->prepare_root(0));
  const uint32_t four = (1u << U0) | (1u << U1) | (1u << V0) | (1u << V1);
  uint32_t before = 0;
  // Restricted to the four codes, precedence must be exactly the set listed before each code,
  // which fixes a single order.
  for (int code : c.order) {
    EXPECT_EQ(direct->precedence[code] & four, before) << code;
    before |= 1u << code;
  }
}

// Orientations 0 and INT_MIN order the crossings like -1, and 7 and INT_MAX like +1. Moving the
// root across U or V rotates the same cycle: (0,0,1) gives U0 V0 U1 V1, while (1,0,1) starts at V0
// because U1 is now U's first crossing.
INSTANTIATE_TEST_SUITE_P(
    Cases, RootPreparation,
    ::testing::Values(RootCase{0, 0, 1, {U0, V0, U1, V1}}, RootCase{1, 0, 1, {V0, U1, V1, U0}},
                      RootCase{0, 1, 1, {V1, U0, V0, U1}}, RootCase{1, 1, 1, {U1, V1, U0, V0}},
                      RootCase{0, 0, -1, {V0, U0, V1, U1}}, RootCase{1, 0, -1, {U1, V0, U0, V1}},
                      RootCase{0, 1, -1, {U0, V1, U1, V0}}, RootCase{1, 1, -1, {V1, U1, V0, U0}},
                      RootCase{0, 0, 0, {V0, U0, V1, U1}}, RootCase{1, 0, 7, {V0, U1, V1, U0}},
                      RootCase{0, 1, INT_MIN, {U0, V1, U1, V0}},
                      RootCase{1, 1, INT_MAX, {U1, V1, U0, V0}}));

// Without forced records, each line's first crossing, the one leaving the root's side, is free,
// and the return crossing waits for it.
TEST(RootPreparationEdges, NoForcedRecords) {
  TempDir dir;
  Record r;
  r.patterns = {0, 0x1234, ALL};
  r.adjacency = complete_adjacency(3);
  Type type = make_type(r);
  const auto direct = prepare(type, dir);
  for (int root = 0; root < 3; ++root) {
    ASSERT_TRUE(direct->prepare_root(root));
    for (int line = 0; line < PAIR_LINES; ++line) {
      const int leave = 2 * line + (r.patterns[root] >> line & 1);
      EXPECT_EQ(direct->precedence[leave], 0u);
      EXPECT_EQ(direct->precedence[leave ^ 1], 1u << leave);
    }
    // A step needs the first crossing of every line it crosses back over.
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        if (i == j) continue;
        uint32_t expected = 0;
        for (int line = 0; line < PAIR_LINES; ++line) {
          const int leave = 2 * line + (r.patterns[root] >> line & 1);
          if (direct->crossing[i][j] >> (leave ^ 1) & 1) expected |= 1u << leave;
        }
        EXPECT_EQ(direct->implied[i][j], expected);
      }
  }
}

// Orientations 1 and -1 on the same two lines demand opposite cyclic orders, so no root can
// satisfy both.
TEST(RootPreparationEdges, OppositeRecordsOnTheSameLinesAreInconsistent) {
  TempDir dir;
  Record r;
  r.forced = {{U, V, 1}, {U, V, -1}};
  r.patterns = {0, 0x1234, ALL};
  r.adjacency = complete_adjacency(3);
  Type type = make_type(r);
  const auto direct = prepare(type, dir);
  for (int root = 0; root < 3; ++root) EXPECT_FALSE(direct->prepare_root(root));
}

// Three records whose cyclic orders agree only for roots outside two of the
// eight side combinations of lines 0, 1, 2.
TEST(RootPreparationEdges, ConsistencyDependsOnTheRootsSides) {
  TempDir dir;
  Record r;
  r.forced = {{0, 1, 1}, {1, 2, 1}, {0, 2, -1}};
  for (int32_t sides = 0; sides < 8; ++sides) r.patterns.push_back(sides << 3 | sides);
  r.adjacency = complete_adjacency(8);
  Type type = make_type(r);
  const auto direct = prepare(type, dir);
  // Only the roots on side 0 of all three lines (index 0) or side 1 of all three (index 7) make
  // the three orders disagree.
  for (int root = 0; root < 8; ++root)
    EXPECT_EQ(direct->prepare_root(root), root != 0 && root != 7) << root;
}

}  // namespace
}  // namespace rq47h6::testing
