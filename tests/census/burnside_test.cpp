// Burnside's lemma end to end on types small enough for a brute force: the crafted
// types counted by hand, and a type closed under a real twelve-element group where
// every six-slot sequence is tried, every element's fixed frames are counted by
// testing them all, and the orbits are counted by their least members.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <set>
#include <vector>

#include "census/burnside.hpp"
#include "census/closure.hpp"
#include "census/fixed_frames.hpp"
#include "census/symmetry.hpp"
#include "tests/census/census_fixtures.hpp"

namespace census::testing {
namespace {

std::array<uint64_t, PROFILES> frames_of(std::initializer_list<std::pair<int, uint64_t>> counts) {
  std::array<uint64_t, PROFILES> frames{};
  for (const auto& [code, n] : counts) frames[profile_index(code)] = n;
  return frames;
}

// Two complements A, B; |G| = 4 actions x 6 rotations = 24. The frames are the six
// rotations of A B^5, A^5 B (51), A^2 B^4, A^4 B^2 (42) and A^3 B^3 (33): 12, 12 and 6.
// Fixed frames of the non-identity elements (f[t] = image of f[rotation + sign * t]):
//  - identity with rotation 1..5: none (a frame of two blocks has no period);
//  - (+1, reversed) swaps A and B: rotation 3 fixes each of the six A^3 B^3, as the
//    image must have as many As as Bs; other rotations none: 6 of profile 33;
//  - (-1, identity) swaps and reads backwards: each A^3 B^3 is fixed by exactly one
//    rotation (AAABBB by rotation 5), A^k B^(6-k) for k != 3 by none: 6 of profile 33;
//  - (-1, reversed) fixes A and B and reads backwards: every two-block frame is a
//    palindrome about one slot pair (A B^5 by rotation 0, A^2 B^4 by 1, A^3 B^3 by 2),
//    so each frame is fixed by exactly one rotation: 12, 12 and 6.
// Orbits: 51 (12 + 12) / 24 = 1, 42 (12 + 12) / 24 = 1, 33 (6 + 6 + 6 + 6) / 24 = 1.
TEST(TakeCensus, TwoComplementsByHand) {
  const test_support::TempDir dir;
  const Census census = take_census(census_record(dir, two_complements()));
  EXPECT_EQ(census.frames, frames_of({{51, 1}, {42, 1}, {33, 1}}));
  EXPECT_EQ(census.all_profiles, 3u);
  EXPECT_EQ(census.group_order, 24u);
}

// Three patterns, only the identity: one closed triangle with the forced order, two
// without (both directions). A cycle of three distinct patterns with a composition of
// six into three parts has six distinct rotations, so each (cycle, composition) is one
// orbit: (4,1,1) in 3 orders, (3,2,1) in 6, (2,2,2) in 1.
TEST(TakeCensus, ThreePatternsByHandWithAndWithoutTheForcedOrder) {
  const test_support::TempDir dir;
  const TypeRecord record = census_record(dir, three_patterns());
  const Census judged = take_census(record);
  EXPECT_EQ(judged.frames, frames_of({{411, 3}, {321, 6}, {222, 1}}));
  EXPECT_EQ(judged.cycles.by_length[3], 1u);
  const Census ignored = take_census(record, {.judge_forced = false});
  EXPECT_EQ(ignored.frames, frames_of({{411, 6}, {321, 12}, {222, 2}}));

  const Census missing = take_census(census_record(dir, three_patterns_one_step_missing()));
  EXPECT_EQ(missing.frames, frames_of({{411, 3}, {321, 6}, {222, 1}}));
}

// One cycle of six distinct patterns: one frame, 111111, its six rotations distinct.
// Without the closing step the walk round the chain still crosses every line twice,
// but nothing closes.
TEST(TakeCensus, SixChainByHandWithAndWithoutItsClosingStep) {
  const test_support::TempDir dir;
  EXPECT_EQ(take_census(census_record(dir, six_chain(true))).frames, frames_of({{111111, 1}}));
  EXPECT_EQ(take_census(census_record(dir, six_chain(false))).frames, frames_of({}));
}

// Family 0's forced records and twelve actions (rotations and reflections of the
// convex hexagon) with the orbits of two of its side patterns (twelve patterns, closed
// cycles of every length from 2 to 6): small enough to try all 6-slot sequences. Every
// pattern may follow every other except for the orbit of the step from pattern 0 to
// pattern 1 (turned round by the reflections), so that adjacency decides some cycles.
TypeRecord closed_under_group() {
  TypeRecord record = read_type_record(REAL_METADATA, 0);
  std::set<uint16_t> patterns;
  for (uint16_t seed : {record.patterns[8], record.patterns[72]})
    for (const SignedAction& a : record.actions) patterns.insert(image_pattern(seed, a));
  record.patterns.assign(patterns.begin(), patterns.end());
  const auto index = [&](uint16_t p) {
    return static_cast<int>(std::find(record.patterns.begin(), record.patterns.end(), p) -
                            record.patterns.begin());
  };
  std::set<std::pair<int, int>> removed;
  for (const SignedAction& a : record.actions) {
    const int from = index(image_pattern(record.patterns[0], a));
    const int to = index(image_pattern(record.patterns[1], a));
    removed.insert(a.sign > 0 ? std::pair{from, to} : std::pair{to, from});
  }
  const int count = static_cast<int>(record.patterns.size());
  record.successors.assign(count, {});
  for (int i = 0; i < count; ++i)
    for (int j = 0; j < count; ++j)
      if (i != j && !removed.count({i, j})) record.successors[i].push_back(j);
  return record;
}

std::array<int, 6> moved(const std::array<int, 6>& f, const GroupElement& g, int rotation) {
  std::array<int, 6> image{};
  for (int t = 0; t < 6; ++t) image[t] = g.image[f[((rotation + g.sign * t) % 6 + 6) % 6]];
  return image;
}

TEST(TakeCensus, EqualsBruteForceOnATypeClosedUnderTwelveActions) {
  const TypeRecord record = closed_under_group();
  const std::vector<GroupElement> group = build_group(record);
  const StepTable steps = build_steps(record, true);
  const int count = steps.count;
  ASSERT_EQ(count, 12);

  // fixed[g][rotation][profile], and orbits counted by their least member.
  std::vector<std::array<std::array<uint64_t, PROFILES>, 6>> fixed(group.size());
  std::array<uint64_t, PROFILES> orbits{};
  std::array<int, 6> f{};
  for (int code = 0; code < count * count * count * count * count * count; ++code) {
    for (int t = 0, rest = code; t < 6; ++t, rest /= count) f[5 - t] = rest % count;
    const int profile = judge_frame(steps, f);
    if (profile < 0) continue;
    bool least = true;
    for (size_t g = 0; g < group.size(); ++g)
      for (int rotation = 0; rotation < 6; ++rotation) {
        const std::array<int, 6> image = moved(f, group[g], rotation);
        if (image == f) ++fixed[g][rotation][profile];
        least = least && !(image < f);
      }
    if (least) ++orbits[profile];
  }

  uint64_t reversing_odd = 0, reversing_even = 0, turning = 0, still = 0;
  for (size_t g = 0; g < group.size(); ++g)
    for (int rotation = 0; rotation < 6; ++rotation) {
      EXPECT_EQ(count_fixed_frames(steps, group[g], rotation), fixed[g][rotation])
          << "action " << g << " rotation " << rotation;
      uint64_t n = 0;
      for (uint64_t x : fixed[g][rotation]) n += x;
      if (group[g].trivial) continue;
      if (group[g].sign < 0)
        (rotation % 2 ? reversing_odd : reversing_even) += n;
      else
        (rotation ? turning : still) += n;
    }
  // Every kind of fixed frame occurs, so that none can be left out unnoticed.
  EXPECT_GT(reversing_odd, 0u);
  EXPECT_GT(reversing_even, 0u);
  EXPECT_GT(turning, 0u);

  const Census census = take_census(record);
  EXPECT_EQ(census.frames, orbits);
  EXPECT_GT(census.all_profiles, 0u);
  const Census ignored = take_census(record, {.judge_forced = false});
  EXPECT_NE(ignored.frames, orbits);
}

}  // namespace
}  // namespace census::testing
