#include "datagen/chirotope.hpp"

#include <gtest/gtest.h>

#include "datagen/order_types.hpp"

namespace datagen {
namespace {

std::vector<Point> random_points(Random& random, int m) {
  std::vector<Point> points(m);
  for (Point& p : points) p = {random.between(-50, 50), random.between(-50, 50)};
  return points;
}

TEST(Chirotope, RealPointsGiveValidSignMaps) {
  Random random(7);
  int tested = 0;
  for (int round = 0; round < 400; ++round) {
    const int m = 4 + round % 6;
    const auto points = random_points(random, m);
    if (!general_position(points)) continue;
    EXPECT_TRUE(is_valid(sign_map_of(points)));
    ++tested;
  }
  EXPECT_GT(tested, 200);
}

TEST(Chirotope, RejectsNonAlternatingCyclicAndNonGrassmannPlueckerMaps) {
  const std::vector<Point> square{{0, 0}, {4, 0}, {4, 4}, {0, 4}, {1, 2}};
  SignMap zero = sign_map_of(square);
  zero.sign[0] = 0;
  EXPECT_FALSE(is_valid(zero));

  // Four elements whose signed circuit is all positive: a point set that is
  // "inside out", no plane configuration.
  SignMap cyclic;
  cyclic.m = 4;
  cyclic.set(1, 2, 3, -1);
  cyclic.set(0, 2, 3, 1);
  cyclic.set(0, 1, 3, -1);
  cyclic.set(0, 1, 2, 1);
  EXPECT_FALSE(is_valid(cyclic));

  // Flipping one sign of five real points breaks some relation unless that
  // triangle can be flipped by moving one point; count both outcomes.
  int broken = 0, kept = 0;
  const SignMap base = sign_map_of(square);
  for (int t = 0; t < 10; ++t) {
    SignMap flipped = base;
    flipped.sign[t] = static_cast<int8_t>(-flipped.sign[t]);
    (is_valid(flipped) ? kept : broken)++;
  }
  EXPECT_GT(broken, 0);
  EXPECT_GT(kept, 0);
}

TEST(Chirotope, SignMapIsAlternating) {
  const std::vector<Point> points{{0, 0}, {5, 1}, {2, 7}, {-3, 2}};
  const SignMap map = sign_map_of(points);
  EXPECT_EQ(map.get(0, 1, 2), 1);
  EXPECT_EQ(map.get(1, 0, 2), -1);
  EXPECT_EQ(map.get(2, 0, 1), 1);
  EXPECT_EQ(map.get(3, 2, 1), -map.get(1, 2, 3));
}

TEST(OrderTypes, GenericArrangementCatchesParallelAndConcurrentLines) {
  struct Case {
    std::vector<Point> points;
    bool generic;
  };
  const std::vector<Case> cases{
      {{{0, 0}, {10, 1}, {3, 7}, {-4, 3}}, true},
      // Lines 0-1 and 2-3 parallel.
      {{{0, 0}, {4, 0}, {1, 3}, {6, 3}, {2, -5}}, false},
      // Lines 0-1, 2-3 and 4-5 all through (0, 0), which is no inner point.
      {{{-2, -1}, {4, 2}, {-1, 3}, {2, -6}, {3, -1}, {-6, 2}}, false},
      // Three points on a line.
      {{{0, 0}, {1, 1}, {2, 2}, {5, 0}}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(generic_arrangement(c.points), c.generic);
}

TEST(OrderTypes, CanonicalFormIsLargestAndConvexIsAllOnes) {
  const std::vector<Point> hexagon{{2, 0}, {1, 2}, {-1, 2}, {-2, 0}, {-1, -2}, {1, -3}};
  EXPECT_EQ(canonical_form(sign_map_of(hexagon)).bits, (1u << 20) - 1);
  // Clockwise labelling: the mirror image gives the all-ones form.
  std::vector<Point> clockwise(hexagon.rbegin(), hexagon.rend());
  const auto canonical = canonical_points(clockwise);
  EXPECT_EQ(triple_bits(sign_map_of(canonical)), (1u << 20) - 1);
}

}  // namespace
}  // namespace datagen
