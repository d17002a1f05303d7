// The slow checks of the pentagon data: the committed files are exactly what
// the generator writes, and the pruned pattern search equals the definition on
// seven points. Seconds in a release build, far longer under the sanitizers.
#include <gtest/gtest.h>

#include <filesystem>

#include "data_files.hpp"
#include "datagen/order_types.hpp"
#include "datagen/side_patterns.hpp"
#include "tests/support/process.hpp"
#include "tests/support/repository.hpp"

namespace datagen_test {
namespace {

namespace fs = std::filesystem;

TEST(Program, RegeneratesTheCommittedPentagonFilesByteForByte) {
  const test_support::TempDir dir;
  const test_support::RunResult r =
      test_support::run({RQ47_DATAGEN_BINARY, "--data", "pentagon", "--output", dir.str()});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* name : {"types.txt", "radials.txt", "samples.txt", "sample_points.txt"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(read_file(dir.path() / "pentagon" / name) ==
                read_file(test_support::SOURCE_DIR / "pentagon" / name));
  }
  EXPECT_EQ(test_support::entries(dir.path() / "pentagon").size(), 4u);
}

}  // namespace
}  // namespace datagen_test

namespace datagen {
namespace {

// The pruned search against the plain definition on seven inner points: all
// 2^21 sign maps of one outer point, and every pair for the adjacency.
TEST(SidePatterns, PentagonEnumerationEqualsTheDefinition) {
  const std::vector<Point> inner{{0, 0}, {20, 1}, {9, 17}, {8, 5}, {12, 6}, {10, 9}, {3, 11}};
  ASSERT_TRUE(general_position(inner));
  const SignMap map = sign_map_of(inner);
  std::vector<uint32_t> expected;
  for (uint32_t p = 0; p < (1u << 21); ++p) {
    const SignMap extended = extended_map(map, p);
    bool inside = false;
    for (int a = 0; a < 7 && !inside; ++a)
      for (int b = a + 1; b < 7 && !inside; ++b)
        for (int c = b + 1; c < 7 && !inside; ++c) {
          const int s = map.get(a, b, c);
          inside = extended.get(a, b, 7) == s && extended.get(b, c, 7) == s &&
                   extended.get(c, a, 7) == s;
        }
    if (!inside && is_valid(extended)) expected.push_back(p);
  }
  const auto patterns = side_patterns(map);
  ASSERT_FALSE(expected.empty());
  ASSERT_EQ(patterns, expected);
  const auto adjacency = pattern_adjacency(map, patterns);
  for (size_t i = 0; i < patterns.size(); ++i) {
    std::vector<int> list;
    for (size_t j = 0; j < patterns.size(); ++j)
      if (j != i && is_valid(extended_map(map, patterns[i], true, patterns[j])))
        list.push_back(static_cast<int>(j));
    ASSERT_EQ(adjacency[i], list);
  }
}

}  // namespace
}  // namespace datagen
