// The committed hexagon data files, checked against brute force from their
// own coordinates.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "data_files.hpp"
#include "type_checks.hpp"

namespace datagen_test {
namespace {

// Paths are built on the source directory the build defines, so each test reads the files in the
// tree and not anything written during the run.
const std::string ROOT = RQ47_SOURCE_DIR;

TEST(HexagonData, MetadataHoldsTheSixteenOrderTypesWithBruteForceTables) {
  const auto records = read_records(ROOT + "/hexagon/metadata.txt", 6);
  // The second members of the pairs add up to 1 + 3 + 6 + 6 = 16, the record count the next line
  // asserts.
  check_type_file(records, {6, 16, 100, {{6, 1}, {5, 3}, {4, 6}, {3, 6}}});
  ASSERT_EQ(records.size(), 16u);
  std::vector<int> identity{0, 1, 2, 3, 4, 5};
  // Six points have C(6, 3) = 20 triples, so (1 << 20) - 1 is one set bit per triple. The first
  // record's points, unrelabelled and with sign 1, set them all.
  EXPECT_EQ(bits_of(records[0].points, identity, 1), (1u << 20) - 1);
  EXPECT_EQ(records[0].patterns.size(), 96u);
}

// The cells of the dual arrangement, straight from their definition.
std::vector<std::set<int>> dual_cells(const std::vector<P>& pts) {
  std::vector<std::set<int>> cells;
  // Point 0's sign is pinned to +1 and bit c - 1 of the mask gives point c's sign, so 32 masks
  // cover points 1 to 5. Mask 5 gives + to points 1 and 3 and - to points 2, 4 and 5.
  for (int mask = 0; mask < 32; ++mask) {
    std::set<int> codes;
    for (int a = 0; a < 6; ++a)
      for (int b = a + 1; b < 6; ++b)
        for (int s = 0; s < 2; ++s) {
          bool on = true;
          for (int c = 0; c < 6; ++c) {
            if (c == a || c == b) continue;
            const int sigma = c == 0 ? 1 : ((mask >> (c - 1)) & 1 ? 1 : -1);
            // Side s of line (a, b) fits the vector when every other point's orientation, negated
            // for s = 0, equals that point's sign in it.
            on = on && (2 * s - 1) * orientation(pts[a], pts[b], pts[c]) == sigma;
          }
          if (on) codes.insert(2 * pair_line(a, b, 6) + s);
        }
    if (codes.size() >= 5) cells.push_back(codes);
  }
  return cells;
}

// Codes u and v name lines u / 2 and v / 2. They can follow each other on a cell only if those
// lines share a point, as codes 0 and 2 do through lines (0, 1) and (0, 2).
bool share_label(int u, int v) {
  std::array<int, 2> lu{}, lv{};
  for (int a = 0; a < 6; ++a)
    for (int b = a + 1; b < 6; ++b) {
      if (pair_line(a, b, 6) == u / 2) lu = {a, b};
      if (pair_line(a, b, 6) == v / 2) lv = {a, b};
    }
  return lu[0] == lv[0] || lu[0] == lv[1] || lu[1] == lv[0] || lu[1] == lv[1];
}

TEST(HexagonData, FaceGuardListsTheFiveAndSixVertexCellsInCyclicOrder) {
  const auto records = read_records(ROOT + "/hexagon/metadata.txt", 6);
  std::istringstream in(read_file(ROOT + "/hexagon/face_guard_data.txt"));
  int header = 0;
  in >> header;
  ASSERT_EQ(header, 16);
  for (int t = 0; t < 16; ++t) {
    SCOPED_TRACE("type " + std::to_string(t));
    int type = -1, count = 0;
    in >> type >> count;
    ASSERT_EQ(type, t);
    EXPECT_GE(count, 1) << "every type has a fixed inner face";
    auto cells = dual_cells(records[t].points);
    // Orders cells by their ascending code lists, so face f in the file lines up with cells[f].
    std::sort(cells.begin(), cells.end(), [](const auto& l, const auto& r) {
      return std::vector<int>(l.begin(), l.end()) < std::vector<int>(r.begin(), r.end());
    });
    ASSERT_EQ(static_cast<size_t>(count), cells.size());
    for (int f = 0; f < count; ++f) {
      int id = -1, n = 0;
      in >> id >> n;
      EXPECT_EQ(id, f);
      std::vector<int> codes(n);
      for (int& c : codes) in >> c;
      ASSERT_TRUE(in);
      EXPECT_EQ(std::set<int>(codes.begin(), codes.end()), cells[f]);
      // A listed cycle starts at its smallest code and heads toward the smaller of that code's two
      // neighbours, which leaves one listing per cell. The step from the last code back to the
      // first is checked too.
      EXPECT_EQ(codes[0], *cells[f].begin());
      EXPECT_LT(codes[1], codes[n - 1]);
      for (int i = 0; i < n; ++i) EXPECT_TRUE(share_label(codes[i], codes[(i + 1) % n]));
    }
  }
  std::string rest;
  EXPECT_FALSE(in >> rest);
}

TEST(HexagonData, CoordinatesRealizeTheSameLabelledTypesIndependently) {
  const auto records = read_records(ROOT + "/hexagon/metadata.txt", 6);
  std::istringstream in(read_file(ROOT + "/hexagon/coordinates.txt"));
  std::string magic;
  int count = 0;
  in >> magic >> count;
  ASSERT_EQ(magic, "RQ47H6COORDS2");
  ASSERT_EQ(count, 16);
  for (int f = 0; f < 16; ++f) {
    SCOPED_TRACE("family " + std::to_string(f));
    int family = -1, hull = 0;
    std::vector<P> pts(6);
    in >> family >> hull;
    for (P& p : pts) in >> p.x >> p.y;
    ASSERT_TRUE(in);
    EXPECT_EQ(family, f);
    EXPECT_EQ(hull, records[f].hull);
    for (const P& p : pts) EXPECT_TRUE(std::abs(p.x) <= 1000000 && std::abs(p.y) <= 1000000);
    // Equal signs on all 20 triples mean the same labelled order type, judged from the two sets of
    // coordinates alone.
    for (const auto& t : triples(6))
      EXPECT_EQ(
          orientation(pts[t[0]], pts[t[1]], pts[t[2]]),
          orientation(records[f].points[t[0]], records[f].points[t[1]], records[f].points[t[2]]));
    bool same = true;
    for (int i = 0; i < 6; ++i)
      same = same && pts[i].x == records[f].points[i].x && pts[i].y == records[f].points[i].y;
    EXPECT_FALSE(same) << "a second realization, not a copy";
  }
  std::string rest;
  EXPECT_FALSE(in >> rest);
}

}  // namespace
}  // namespace datagen_test
