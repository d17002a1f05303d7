/*
 * Checks the helpers that build pentagon samples. It checks which catalogued radial a point inside
 * a convex pentagon gets, how directed lines among twelve points are numbered, and that the
 * directions around every point are properly three-coloured. It also checks the digit profile made
 * from five patterns' multiplicities. The radial checks use an irregular pentagon, so they show
 * the ids depend only on which cell a point lies in.
 */
#include "datagen/samples.hpp"

#include <gtest/gtest.h>

namespace datagen {
namespace {

TEST(Radials, IdsFollowTheCellsOfAnyConvexPentagon) {
  const auto catalogue = radial_catalogue();
  // A lopsided pentagon, counter-clockwise: the IDs are combinatorial.
  const std::array<Point, 5> pentagon{
      {{0, 900}, {-700, 200}, {-400, -600}, {500, -500}, {800, 400}}};
  Point centre{0, 0};
  for (const Point& o : pentagon) centre = {centre.x + o.x, centre.y + o.y};
  // Integer mean of the five vertices: coordinate sums 200 and 400 give the centre (40, 80).
  centre = {centre.x / 5, centre.y / 5};
  EXPECT_EQ(radial_id(catalogue, radial_signs(pentagon, centre)), 0);
  for (int i = 0; i < 5; ++i) {
    const Point& a = pentagon[i];
    const Point& b = pentagon[(i + 1) % 5];
    // Just inside the corner at vertex i, and just inside the middle of edge i.
    const Point corner{(a.x * 19 + centre.x) / 20, (a.y * 19 + centre.y) / 20};
    // Weights 19 to 1 put each point a twentieth of the way from the vertex, or from the edge
    // midpoint, toward the centre, so it stays inside that corner or edge cell.
    const Point edge{((a.x + b.x) * 19 / 2 + centre.x) / 20,
                     ((a.y + b.y) * 19 / 2 + centre.y) / 20};
    EXPECT_EQ(radial_id(catalogue, radial_signs(pentagon, corner)), 1 + i);
    EXPECT_EQ(radial_id(catalogue, radial_signs(pentagon, edge)), 6 + i);
  }
}

TEST(Samples, DirectionIdsFollowThePairNumbering) {
  EXPECT_EQ(direction_id(0, 1), 0);
  EXPECT_EQ(direction_id(1, 0), 1);
  EXPECT_EQ(direction_id(0, 11), 20);
  EXPECT_EQ(direction_id(1, 2), 22);
  EXPECT_EQ(direction_id(11, 10), 131);
}

TEST(Samples, ColouringIsProperAroundEveryPointAndTheSearchIsBounded) {
  const Configuration points{{{0, 1000},
                              {-951, 309},
                              {-588, -809},
                              {588, -809},
                              {951, 309},
                              {3, 5},
                              {-40, 7},
                              {22, -31},
                              {101, 60},
                              {-77, -90},
                              {5, 130},
                              {-150, 44}}};
  const auto rotation = rotations(points);
  const auto colours = three_colouring(rotation);
  ASSERT_TRUE(colours.has_value());
  for (const auto& cycle : rotation)
    for (int k = 0; k < 22; ++k) EXPECT_NE((*colours)[cycle[k]], (*colours)[cycle[(k + 1) % 22]]);
  EXPECT_THROW(three_colouring(rotation, 3), std::runtime_error);
}

TEST(Samples, ProfileCountsEqualPatterns) {
  // Counts of equal values, largest first, read as decimal digits. {7, 7, 3, 3, 9} has counts 2,
  // 2, 1 and so gives 221.
  EXPECT_EQ(multiplicity_profile({1, 1, 1, 1, 2}), 41);
  EXPECT_EQ(multiplicity_profile({1, 2, 1, 2, 1}), 32);
  EXPECT_EQ(multiplicity_profile({5, 4, 3, 2, 1}), 11111);
  EXPECT_EQ(multiplicity_profile({7, 7, 3, 3, 9}), 221);
}

}  // namespace
}  // namespace datagen
