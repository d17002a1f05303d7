// The pruned pattern and adjacency enumeration against the plain definition
// (every sign map checked whole) and against real points.
#include "datagen/side_patterns.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "datagen/order_types.hpp"

namespace datagen {
namespace {

// Point x is inside triangle a, b, c of the lower-numbered points when it lies on the triangle's
// own side of all three edges, taken around the triangle.
bool inside_some_triangle(const SignMap& map, int x) {
  for (int a = 0; a < x; ++a)
    for (int b = a + 1; b < x; ++b)
      for (int c = b + 1; c < x; ++c) {
        const int s = map.get(a, b, c);
        if (map.get(a, b, x) == s && map.get(b, c, x) == s && map.get(c, a, x) == s) return true;
      }
  return false;
}

const std::vector<std::vector<Point>> INNER{
    {{2, 0}, {1, 2}, {-1, 2}, {-2, 0}, {-1, -2}, {1, -3}},  // convex
    {{0, 0}, {10, 1}, {3, 9}, {4, 3}, {-5, 4}, {2, -6}},    // one inside
    {{0, 0}, {20, 0}, {9, 17}, {9, 5}, {11, 5}, {10, 8}},   // triangle in triangle
};

TEST(SidePatterns, PrunedEnumerationEqualsTheDefinition) {
  for (const auto& points : INNER) {
    const SignMap inner = sign_map_of(points);
    std::vector<uint32_t> expected;
    // Brute force over all 2^15 patterns, one bit per pair of the six inner points. It keeps, in
    // ascending order, each pattern whose extended map is valid and puts the new point in no
    // triangle.
    for (uint32_t p = 0; p < (1u << 15); ++p) {
      const SignMap map = extended_map(inner, p);
      if (is_valid(map) && !inside_some_triangle(map, 6)) expected.push_back(p);
    }
    EXPECT_EQ(side_patterns(inner), expected);
  }
}

TEST(SidePatterns, AdjacencyEqualsTheDefinition) {
  for (const auto& points : INNER) {
    const SignMap inner = sign_map_of(points);
    const auto patterns = side_patterns(inner);
    const auto adjacency = pattern_adjacency(inner, patterns);
    for (size_t i = 0; i < patterns.size(); ++i) {
      std::vector<int> expected;
      // j is adjacent to i when the map extended by both patterns is valid. The list is ascending
      // and leaves out i itself.
      for (size_t j = 0; j < patterns.size(); ++j)
        if (j != i && is_valid(extended_map(inner, patterns[i], true, patterns[j])))
          expected.push_back(static_cast<int>(j));
      ASSERT_EQ(adjacency[i], expected);
    }
  }
}

// Bit l is set when x lies left of a to b, with l counting pairs in lexicographic order.
uint32_t pattern_of(const std::vector<Point>& inner, const Point& x) {
  uint32_t p = 0;
  int l = 0;
  for (size_t a = 0; a < inner.size(); ++a)
    for (size_t b = a + 1; b < inner.size(); ++b, ++l)
      if (orient(inner[a], inner[b], x) > 0) p |= 1u << l;
  return p;
}

// Real outer points and real steps must all be listed.
TEST(SidePatterns, EveryRealOuterPointAndStepIsListed) {
  Random random(11);
  for (const auto& points : INNER) {
    const SignMap inner = sign_map_of(points);
    const auto patterns = side_patterns(inner);
    const auto adjacency = pattern_adjacency(inner, patterns);
    auto index_of = [&](uint32_t p) {
      const auto it = std::lower_bound(patterns.begin(), patterns.end(), p);
      return it != patterns.end() && *it == p ? static_cast<int>(it - patterns.begin()) : -1;
    };
    int steps = 0;
    for (int round = 0; round < 20000; ++round) {
      // Odd rounds draw from a small box and even rounds from a large one.
      const int64_t box = round % 2 ? 40 : 400;
      const Point x{random.between(-box, box), random.between(-box, box)};
      const Point y{random.between(-box, box), random.between(-box, box)};
      std::vector<Point> all = points;
      all.push_back(x);
      all.push_back(y);
      if (!general_position(all)) continue;
      const SignMap map = sign_map_of(all);
      // Only x is tested against the inner triangles here; y may lie anywhere.
      if (inside_some_triangle(map, 6)) continue;
      const int i = index_of(pattern_of(points, x));
      ASSERT_GE(i, 0);
      bool left = true;
      for (const Point& a : points) left = left && orient(x, y, a) > 0;
      // A step counts only when every inner point lies left of the line from x to y.
      if (!left) continue;
      const int j = index_of(pattern_of(points, y));
      ASSERT_GE(j, 0);
      // Equal patterns are no step, since no adjacency list contains its own index.
      if (i == j) continue;
      EXPECT_TRUE(std::binary_search(adjacency[i].begin(), adjacency[i].end(), j));
      ++steps;
    }
    EXPECT_GT(steps, 100);
  }
}

}  // namespace
}  // namespace datagen
