// The closure judgement: a table of small cycles with their verdicts, the per-step
// reading of the forced orders against the orders' own definition (the cyclic order
// of four crossings), frames read cyclically, and the compositions of six.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "census/closure.hpp"
#include "census/profiles.hpp"
#include "census/symmetry.hpp"
#include "tests/census/census_fixtures.hpp"

namespace census::testing {
namespace {

// A type with the given patterns, every pattern a successor of every other except
// the steps listed in `missing`.
TypeRecord crafted(std::vector<uint16_t> patterns, std::vector<ForcedOrder> forced = {},
                   std::vector<std::pair<int, int>> missing = {}) {
  TypeRecord r;
  r.patterns = std::move(patterns);
  r.forced = std::move(forced);
  r.actions = {{1, {0, 1, 2, 3, 4, 5}}};
  r.successors.resize(r.patterns.size());
  for (size_t i = 0; i < r.patterns.size(); ++i)
    for (size_t j = 0; j < r.patterns.size(); ++j) {
      const std::pair<int, int> step{static_cast<int>(i), static_cast<int>(j)};
      if (i != j && std::find(missing.begin(), missing.end(), step) == missing.end())
        r.successors[i].push_back(static_cast<int>(j));
    }
  return r;
}

// Patterns: 0 = A (0), 1 = B (0x00ff), 2 = C (0x7f0f): the triangle of three_patterns(),
// 3 = 0x7fff (A's complement), 4 = 0x3fff (line 14 as A), 5 = 0x0001, 6 = 0x7ffe.
const std::vector<uint16_t> PATTERNS = {0, 0x00ff, 0x7f0f, 0x7fff, 0x3fff, 0x0001, 0x7ffe};
const ForcedOrder LINES_4_8{4, 8, 1};

struct CycleCase {
  const char* what;
  std::vector<int> cycle;
  std::vector<ForcedOrder> forced;
  std::vector<std::pair<int, int>> missing;
  Verdict verdict;
};

// A line crossed once, or twice the same way, cannot be written as a cycle of side
// patterns: each crossing of a line flips its bit, so a closed walk crosses it an even
// number of times, alternately from each side. The faults a cycle can show are a line
// never crossed and a line crossed four times (twice each way).
TEST(JudgeCycle, VerdictsOfSmallCycles) {
  const std::vector<CycleCase> cases = {
      {"triangle, no forced order", {0, 1, 2}, {}, {}, Verdict::closed},
      {"triangle backwards, no forced order", {0, 2, 1}, {}, {}, Verdict::closed},
      {"triangle with its forced order", {0, 1, 2}, {LINES_4_8}, {}, Verdict::closed},
      {"same triangle from another start", {2, 0, 1}, {LINES_4_8}, {}, Verdict::closed},
      {"triangle backwards breaks the order",
       {0, 2, 1},
       {LINES_4_8},
       {},
       Verdict::forced_order_broken},
      {"the opposite order keeps the other way", {0, 2, 1}, {{4, 8, -1}}, {}, Verdict::closed},
      {"complements", {0, 3}, {}, {}, Verdict::closed},
      {"lines crossed together impose no order", {0, 3}, {LINES_4_8}, {}, Verdict::closed},
      {"closing step not listed", {0, 1, 2}, {}, {{2, 0}}, Verdict::not_adjacent},
      {"middle step not listed", {0, 1, 2}, {}, {{0, 1}}, Verdict::not_adjacent},
      {"line 14 never crossed", {0, 4}, {}, {}, Verdict::line_not_crossed},
      {"lines 1-14 crossed four times", {0, 3, 5, 6}, {}, {}, Verdict::line_crossed_again},
      {"a pattern twice", {0, 3, 0, 3}, {}, {}, Verdict::repeated_pattern},
      {"one pattern", {0}, {}, {}, Verdict::bad_length},
      {"seven patterns", {0, 1, 2, 3, 4, 5, 6}, {}, {}, Verdict::bad_length},
  };
  for (const CycleCase& c : cases) {
    const StepTable steps = build_steps(crafted(PATTERNS, c.forced, c.missing), true);
    EXPECT_EQ(judge_cycle(steps, c.cycle.data(), static_cast<int>(c.cycle.size())), c.verdict)
        << c.what;
  }
}

TEST(JudgeCycle, IgnoringForcedOrdersClosesBothWays) {
  const StepTable steps = build_steps(crafted(PATTERNS, {LINES_4_8}), false);
  const int backwards[] = {0, 2, 1};
  EXPECT_EQ(judge_cycle(steps, backwards, 3), Verdict::closed);
}

// The forced order as first stated: the four crossings of U and V, read around the
// cycle from some crossing on, come in the order u0 v0 u1 v1 (o > 0) or v0 u0 v1 u1
// (o < 0), where x0 leaves side 0 of line x; crossings of one step in any order.
bool interleaves(const std::vector<uint16_t>& cycle, const ForcedOrder& f) {
  const int n = static_cast<int>(cycle.size());
  std::array<int, 4> step{};  // u0, u1, v0, v1
  for (int t = 0; t < n; ++t) {
    const uint16_t p = cycle[t];
    const uint16_t q = cycle[(t + 1) % n];
    if (((p ^ q) >> f.line_u) & 1) step[(p >> f.line_u) & 1] = t;
    if (((p ^ q) >> f.line_v) & 1) step[2 + ((p >> f.line_v) & 1)] = t;
  }
  const std::array<int, 4> order = f.orientation > 0
                                       ? std::array<int, 4>{step[0], step[2], step[1], step[3]}
                                       : std::array<int, 4>{step[2], step[0], step[3], step[1]};
  for (int first = 0; first < 4; ++first) {
    bool fits = true;
    for (int k = 1; k < 4 && fits; ++k) {
      const int before = (order[(first + k - 1) % 4] - order[first] + n) % n;
      const int after = (order[(first + k) % 4] - order[first] + n) % n;
      fits = before <= after;
    }
    if (fits) return true;
  }
  return false;
}

// Every cycle of two to four patterns of family 11 that crosses each line twice,
// judged with all the family's forced records: the per-step reading must agree with
// the cyclic order record by record.
TEST(JudgeCycle, StepRuleEqualsCyclicOrderOnRealRecords) {
  const TypeRecord real = read_type_record(REAL_METADATA, 11);
  const int count = static_cast<int>(real.patterns.size());
  TypeRecord one = crafted(real.patterns);
  const StepTable free_steps = build_steps(one, true);
  std::vector<StepTable> by_record;
  for (const ForcedOrder& f : real.forced) {
    one.forced = {f};
    by_record.push_back(build_steps(one, true));
  }
  int judged = 0;
  int broken = 0;
  std::vector<int> cycle;
  const auto visit = [&](auto&& self) -> void {
    const int n = static_cast<int>(cycle.size());
    if (n >= 2 && judge_cycle(free_steps, cycle.data(), n) == Verdict::closed) {
      std::vector<uint16_t> patterns;
      for (int i : cycle) patterns.push_back(real.patterns[i]);
      for (size_t k = 0; k < real.forced.size(); ++k) {
        const bool closed = judge_cycle(by_record[k], cycle.data(), n) == Verdict::closed;
        ASSERT_EQ(closed, interleaves(patterns, real.forced[k]))
            << "record " << real.forced[k].line_u << " " << real.forced[k].line_v;
        ++judged;
        broken += !closed;
      }
    }
    if (n == 4) return;
    for (int u = cycle[0] + 1; u < count; ++u) {
      if (std::find(cycle.begin(), cycle.end(), u) != cycle.end()) continue;
      cycle.push_back(u);
      self(self);
      cycle.pop_back();
    }
  };
  for (int root = 0; root < count; ++root) {
    cycle = {root};
    visit(visit);
  }
  EXPECT_GT(judged, 1000);
  EXPECT_GT(broken, 100);  // both verdicts occur
}

TEST(JudgeFrame, BlocksReadCyclically) {
  const StepTable steps = build_steps(crafted(PATTERNS, {LINES_4_8}), true);
  struct FrameCase {
    std::array<int, 6> frame;
    int profile;  // code, or 0 for no frame
  };
  const std::vector<FrameCase> cases = {
      {{0, 3, 3, 3, 3, 3}, 51},  {{3, 0, 0, 0, 0, 3}, 42},  // a block wraps round
      {{0, 0, 0, 3, 3, 3}, 33},  {{0, 1, 2, 2, 2, 2}, 411}, {{1, 1, 2, 2, 2, 0}, 321},
      {{2, 2, 0, 0, 1, 1}, 222}, {{0, 0, 0, 0, 0, 0}, 0},  // one pattern all round
      {{0, 3, 0, 3, 0, 3}, 0},                             // patterns repeat
      {{0, 2, 1, 1, 1, 1}, 0},                             // against the forced order
      {{0, 4, 4, 4, 4, 4}, 0},                             // line 14 never crossed
  };
  for (const FrameCase& c : cases) {
    const int index = judge_frame(steps, c.frame);
    EXPECT_EQ(index < 0 ? 0 : PROFILE_CODES[index], c.profile) << c.frame[0] << c.frame[1];
  }
}

TEST(Compositions, CountsOfEachProfile) {
  const auto& table = compositions();
  // C(5, n-1) compositions of six into n parts.
  const std::array<uint64_t, 7> totals = {0, 0, 5, 10, 10, 5, 1};
  for (int n = 2; n <= 6; ++n) {
    uint64_t total = 0;
    for (uint64_t c : table[n]) total += c;
    EXPECT_EQ(total, totals[n]) << n;
  }
  EXPECT_EQ(table[2][profile_index(51)], 2u);
  EXPECT_EQ(table[2][profile_index(33)], 1u);
  EXPECT_EQ(table[3][profile_index(411)], 3u);
  EXPECT_EQ(table[3][profile_index(321)], 6u);
  EXPECT_EQ(table[3][profile_index(222)], 1u);
  EXPECT_EQ(table[4][profile_index(3111)], 4u);
  EXPECT_EQ(table[4][profile_index(2211)], 6u);
  EXPECT_EQ(table[5][profile_index(21111)], 5u);
  EXPECT_EQ(table[6][profile_index(111111)], 1u);
}

TEST(ImagePattern, SignedRelabellings) {
  const SignedAction identity{1, {0, 1, 2, 3, 4, 5}};
  const SignedAction mirror{-1, {0, 1, 2, 3, 4, 5}};
  const SignedAction swap01{1, {1, 0, 2, 3, 4, 5}};
  const SignedAction reversed{1, {5, 4, 3, 2, 1, 0}};
  EXPECT_EQ(image_pattern(0x1234, identity), 0x1234);
  EXPECT_EQ(image_pattern(0x1234, mirror), 0x1234 ^ 0x7fff);
  // Swapping labels 0 and 1 turns line (0,1) round and exchanges (0,k) with (1,k).
  EXPECT_EQ(image_pattern(0, swap01), 0x0001);
  // Line (1,2), index 5, of the image is line (0,2), index 1, of the pattern.
  EXPECT_EQ(image_pattern(0x0002, swap01), 0x0001 | 0x0020);
  EXPECT_EQ(image_pattern(0, reversed), 0x7fff);  // every line turns round
  EXPECT_EQ(image_pattern(0x7fff, reversed), 0);
  // Bit (4,5) of the image is bit (0,1) of the pattern, turned round.
  EXPECT_EQ(image_pattern(0x0001, reversed) & 0x4000, 0);
}

}  // namespace
}  // namespace census::testing
