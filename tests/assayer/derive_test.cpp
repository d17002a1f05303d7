/*
 * Tests derive, which turns a family's six integer points into symmetry actions, each a
 * permutation with a sign and an image table over side patterns, together with a canonical inner
 * word and inner signs. pair_line_index numbering is checked first. Expected action counts are
 * checked for several families, with the identity first and permutations ascending. Each image
 * table must be a bijection and, for the convex fixture, must match sampled plane geometry.
 * Mirroring and relabelling must keep the word and the count, mirroring must negate the inner
 * signs, and bad hull labels or collinear triples must fail with fixed messages.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "assayer_fixtures.hpp"
#include "hexagon/audit_canonical_frames.hpp"

namespace {

using fixtures::make_family;
using fixtures::mirrored;

// New label i holds old point order[i]; index and hull size stay as they were.
Family relabelled(Family f, std::array<int, 6> order) {
  Family g = f;
  for (int i = 0; i < 6; ++i) g.points[i] = f.points[order[i]];
  return g;
}

using fixtures::side_pattern;

// Linear search by permutation; null when derive produced no such action.
const DerivedAction* find_action(const Actions& actions, std::array<std::int32_t, 6> perm) {
  for (const DerivedAction& a : actions.actions)
    if (a.perm == perm) return &a;
  return nullptr;
}

TEST(Derive, PairLineIndexTable) {
  // The 15 unordered pairs are numbered 0 to 14 in lexicographic order, (0,1)=0, (0,2)=1 up to
  // (4,5)=14, whichever argument comes first.
  int k = 0;
  for (int a = 0; a < 6; ++a)
    for (int b = a + 1; b < 6; ++b) {
      EXPECT_EQ(pair_line_index(a, b), k);
      EXPECT_EQ(pair_line_index(b, a), k);
      ++k;
    }
}

TEST(Derive, ConvexPositionHasTheDihedralGroup) {
  // The convex fixture yields six rotations with sign 1 and six reversals with sign -1, a
  // canonical word of 0 and every inner sign 1.
  const Actions actions = derive(fixtures::convex_family());
  ASSERT_EQ(actions.actions.size(), 12u);
  EXPECT_EQ(actions.canonical_inner_word, 0u);
  for (std::int32_t s : actions.inner_signs) EXPECT_EQ(s, 1);
  for (int shift = 0; shift < 6; ++shift) {
    std::array<std::int32_t, 6> rotation, reversal;
    for (int i = 0; i < 6; ++i) {
      rotation[i] = (i + shift) % 6;
      // For shift 2 this gives rotation {2,3,4,5,0,1} and reversal {2,1,0,5,4,3}.
      reversal[i] = (shift - i + 6) % 6;
    }
    const DerivedAction* r = find_action(actions, rotation);
    const DerivedAction* m = find_action(actions, reversal);
    ASSERT_TRUE(r && m) << shift;
    EXPECT_EQ(r->sign, 1);
    EXPECT_EQ(m->sign, -1);
  }
  // Sweep order: ascending permutations.
  for (std::size_t i = 1; i < actions.actions.size(); ++i)
    EXPECT_LT(actions.actions[i - 1].perm, actions.actions[i].perm);
}

// The tables agree with geometry: a half-turn and a reflection of the plane that map
// the inner points onto themselves map an outer point's pattern exactly as the
// corresponding action's table says.
TEST(Derive, ImageTablesFollowTheGeometry) {
  const Family f = fixtures::convex_family();
  const Actions actions = derive(f);
  // The test relies on the convex fixture being carried onto itself by (x, y) to (-x, -y) with
  // labels shifted by three, and by (x, y) to (x, -y) with labels reversed around point 0.
  const DerivedAction* half_turn = find_action(actions, {3, 4, 5, 0, 1, 2});
  const DerivedAction* reflection = find_action(actions, {0, 5, 4, 3, 2, 1});
  ASSERT_TRUE(half_turn && reflection);
  ASSERT_EQ(reflection->sign, -1);
  // A fixed seed keeps the 2000 samples the same on every run.
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> coord(-5000, 5000);
  for (int i = 0; i < 2000; ++i) {
    const long long x = coord(rng), y = coord(rng);
    bool on_a_line = false;
    // One on_a_line flag is passed to all three calls and checked once after them, and any sample
    // it marks is skipped.
    const std::uint16_t p = side_pattern(f, x, y, on_a_line);
    const std::uint16_t turned = side_pattern(f, -x, -y, on_a_line);
    const std::uint16_t reflected = side_pattern(f, x, -y, on_a_line);
    if (on_a_line) continue;
    EXPECT_EQ(half_turn->image[p], turned);
    EXPECT_EQ(reflection->image[p], reflected);
  }
}

struct FamilyCase {
  const char* name;
  Family family;
  std::size_t actions;
};

TEST(Derive, Families) {
  const FamilyCase cases[] = {
      {"convex", fixtures::convex_family(), 12},
      {"convex, not centrally symmetric",
       make_family(6, {1000, 3, 400, 900, -500, 700, -900, 1, -300, -800, 600, -600}), 12},
      {"asymmetric", fixtures::asymmetric_family(), 1},
      {"two actions", fixtures::two_action_family(), 2},
      {"hull 3, six actions", make_family(3, {-20, 15, -9, -4, -9, 2, -16, -2, 17, 8, -19, -12}),
       6},
      {"hull 5, ten actions", make_family(5, {13, -8, 3, -1, -9, -8, 1, -19, 5, 3, -10, 20}), 10},
  };
  for (const FamilyCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Actions base = derive(c.family);
    ASSERT_EQ(base.actions.size(), c.actions);
    // The identity is expected first, in line with the ascending sweep order.
    const DerivedAction& identity = base.actions.front();
    EXPECT_EQ(identity.perm, (std::array<std::int32_t, 6>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(identity.sign, 1);
    for (const DerivedAction& a : base.actions) {
      // Marking each image and counting the marks proves the table is a permutation of the side
      // patterns; the identity's table must also map each pattern to itself.
      std::vector<bool> hit(SIDE_PATTERNS, false);
      for (int j = 0; j < SIDE_PATTERNS; ++j) {
        ASSERT_LT(a.image[j], SIDE_PATTERNS);
        hit[a.image[j]] = true;
        if (&a == &identity) {
          ASSERT_EQ(a.image[j], j);
        }
      }
      EXPECT_EQ(std::count(hit.begin(), hit.end(), true), SIDE_PATTERNS);
    }
    // The order type does not depend on the drawing: its mirror image and any
    // relabelling give the same word and as many symmetries.
    const Family variants[] = {mirrored(c.family), relabelled(c.family, {4, 2, 0, 5, 1, 3}),
                               mirrored(relabelled(c.family, {5, 4, 3, 2, 1, 0}))};
    for (const Family& v : variants) {
      const Actions other = derive(v);
      EXPECT_EQ(other.canonical_inner_word, base.canonical_inner_word);
      EXPECT_EQ(other.actions.size(), base.actions.size());
    }
    const Actions mirror = derive(mirrored(c.family));
    // Mirroring negates every one of the 20 inner signs, while the checks above keep the word and
    // the count.
    for (int t = 0; t < 20; ++t) EXPECT_EQ(mirror.inner_signs[t], -base.inner_signs[t]);
  }
}

TEST(Derive, Failures) {
  struct Case {
    const char* name;
    Family family;
    const char* message;
  };
  const Case cases[] = {
      {"convex labelled 5", make_family(5, {20, 0, 10, 20, -10, 20, -20, 0, -10, -20, 10, -20}),
       "Coordinate hull size differs from source label"},
      {"five hull points labelled 4",
       make_family(4, {0, -17, -18, -3, -9, -20, 0, 1, 7, 15, 12, -7}),
       "Coordinate hull size differs from source label"},
      {"triangle labelled 6", make_family(6, {-20, 15, -9, -4, -9, 2, -16, -2, 17, 8, -19, -12}),
       "Coordinate hull size differs from source label"},
      {"three collinear points", make_family(6, {0, 0, 1, 1, 2, 2, 5, -3, -4, 7, 9, 1}),
       "Collinear coordinate triple"},
      {"collinear, label 3", make_family(3, {0, 0, 10, 0, 0, 10, 3, 3, 7, 1, 20, 0}),
       "Collinear coordinate triple"},
      {"two equal points", make_family(5, {0, 0, 0, 0, 5, 1, 2, 9, -4, 3, 8, 8}),
       "Collinear coordinate triple"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fixtures::failure_of<std::runtime_error>([&] { derive(c.family); }), c.message)
        << c.name;
  }
}

}  // namespace
