// The committed pentagon data files, checked against brute force and against
// the integer points behind every sample row.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "data_files.hpp"
#include "type_checks.hpp"

namespace datagen_test {
namespace {

const std::string ROOT = RQ47_SOURCE_DIR;

// Parsed once into a function-local static and shared by every test that calls it. Each record has
// seven points.
const std::vector<Record>& types() {
  static const auto records = read_records(ROOT + "/pentagon/types.txt", 7);
  return records;
}

TEST(PentagonData, TypesHoldThe135OrderTypesWithBruteForceTables) {
  // The counts in the pairs add up to 1 + 4 + 22 + 59 + 49 = 135, the number of types.
  check_type_file(types(), {7, 135, 512, {{7, 1}, {6, 4}, {5, 22}, {4, 59}, {3, 49}}});
}

struct Radials {
  std::array<std::array<std::array<int, 5>, 5>, 11> signs{};
};

// Reads a header, then for each radial its id, 25 bits and ten distinct masks from 1 to 30. EXPECT
// rather than ASSERT keeps reading after a mismatch.
Radials read_radials() {
  std::istringstream in(read_file(ROOT + "/pentagon/radials.txt"));
  std::string magic;
  int outer = 0, inner = 0, count = 0;
  in >> magic >> outer >> inner >> count;
  EXPECT_EQ(magic, "RQ47IRADIAL1");
  EXPECT_TRUE(outer == 5 && inner == 7 && count == 11);
  Radials radials;
  for (int r = 0; r < 11; ++r) {
    int id = -1;
    in >> id;
    EXPECT_EQ(id, r);
    for (int a = 0; a < 5; ++a)
      for (int b = 0; b < 5; ++b) {
        int bit = 0;
        in >> bit;
        // Bit 1 stores -1 and bit 0 stores +1. The diagonal must read 0 and is stored as 0.
        radials.signs[r][a][b] = a == b ? 0 : (bit ? -1 : 1);
        if (a == b) {
          EXPECT_EQ(bit, 0);
        }
      }
    std::set<int> masks;
    for (int k = 0; k < 10; ++k) {
      int mask = 0;
      in >> mask;
      EXPECT_TRUE(mask >= 1 && mask <= 30);
      masks.insert(mask);
    }
    EXPECT_EQ(masks.size(), 10u);
  }
  EXPECT_TRUE(in);
  return radials;
}

// Hull gap of a radial at outer point i: how the rays toward the other outer
// points split around a point of the cell.
std::pair<int, int> hull_gap(const std::array<std::array<int, 5>, 5>& m, int i) {
  // Walks the four other points from i + 1 on and counts signs equal to the first. The count is
  // kept only if those signs form one run from k = 0; otherwise the result is -1. Radial 0 reads
  // +, +, -, - and gives (2, 1), while +, -, +, - fails at k = 2 and gives (-1, 1).
  const int first = m[i][(i + 1) % 5];
  int count = 0;
  bool shape = true;
  for (int k = 0; k < 4; ++k) {
    const int n = m[i][(i + 1 + k) % 5] * first;
    if (n == 1) {
      shape = shape && count == k;
      ++count;
    }
  }
  return {shape ? count : -1, first};
}

TEST(PentagonData, RadialCatalogueMatchesTheWorkedExampleAndHasHullGaps) {
  const Radials radials = read_radials();
  for (int a = 0; a < 5; ++a)
    for (int b = 0; b < 5; ++b)
      if (a != b) {
        // Forward distance from a to b around the pentagon, kept non-negative. For a = 3 and b = 0
        // it is (-3 + 5) % 5 = 2, so that entry must be +1.
        const int d = ((b - a) % 5 + 5) % 5;
        EXPECT_EQ(radials.signs[0][a][b], d == 1 || d == 2 ? 1 : -1);
      }
  for (int i = 0; i < 5; ++i) EXPECT_EQ(hull_gap(radials.signs[0], i), std::make_pair(2, 1));
  for (int r = 0; r < 11; ++r)
    for (int i = 0; i < 5; ++i) {
      const auto gap = hull_gap(radials.signs[r], i);
      // Every radial must start with + and hold a single run of one to three + signs.
      EXPECT_TRUE(gap.first >= 1 && gap.first <= 3 && gap.second == 1)
          << "radial " << r << " at " << i;
    }
}

struct Row {
  int profile = 0, family = 0;
  long long id = 0;
  std::array<uint32_t, 5> patterns{};
  std::array<int, 7> radials{};
  std::string signs, colours;
  std::array<P, 12> points{};
};

// Reads the two files in step and matches their ids. The loop stops when no further row starts,
// and the point file must then be spent too.
std::vector<Row> read_rows() {
  std::istringstream in(read_file(ROOT + "/pentagon/samples.txt"));
  std::istringstream pts(read_file(ROOT + "/pentagon/sample_points.txt"));
  std::string comment;
  std::getline(pts, comment);
  EXPECT_EQ(comment.rfind("# ", 0), 0u);
  std::vector<Row> rows;
  Row row;
  while (in >> row.profile >> row.family >> row.id) {
    for (auto& p : row.patterns) in >> p;
    for (int& r : row.radials) in >> r;
    in >> row.signs >> row.colours;
    long long id = 0;
    pts >> id;
    EXPECT_EQ(id, row.id);
    for (P& p : row.points) pts >> p.x >> p.y;
    EXPECT_TRUE(in && pts);
    rows.push_back(row);
  }
  std::string rest;
  EXPECT_FALSE(pts >> rest);
  return rows;
}

// direction(11, 10) is 2 * pair_line(10, 11, 12) + 1 = 2 * 65 + 1 = 131, the last of the 132 ids.
int direction(int u, int v) { return 2 * pair_line(u, v, 12) + (u > v ? 1 : 0); }

// Counter-clockwise from the positive x axis, by quadrant and cross product.
bool before(const P& u, const P& v) {
  // Rays in the upper half plane or on the positive x axis sort first. Within a half, u precedes v
  // when v lies counter-clockwise of u.
  auto upper = [](const P& w) { return w.y > 0 || (w.y == 0 && w.x > 0); };
  if (upper(u) != upper(v)) return upper(u);
  return orientation({0, 0}, u, v) > 0;
}

TEST(PentagonData, EverySampleRowIsRecomputedFromItsPoints) {
  const auto rows = read_rows();
  const Radials radials = read_radials();
  ASSERT_FALSE(rows.empty());
  std::map<int, std::set<int>> profiles;
  std::map<int, int> per_family;
  long long relations = 0, comparisons = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& r = rows[i];
    SCOPED_TRACE("sample " + std::to_string(r.id));
    ASSERT_EQ(r.id, static_cast<long long>(i + 1));
    ASSERT_TRUE(r.family >= 0 && r.family < 135);
    const Record& type = types()[r.family];
    ++per_family[r.family];
    profiles[r.family].insert(r.profile);
    const auto& pts = r.points;
    for (const P& p : pts) EXPECT_TRUE(std::abs(p.x) <= 1000000 && std::abs(p.y) <= 1000000);

    // The signs are those of the points, and the points realize the row.
    ASSERT_EQ(r.signs.size(), 220u);
    // Each triple's sign is filled in for all six orders of its indices, negated for the odd
    // orders. Entries with a repeated index stay 0.
    int chi[12][12][12] = {};
    int t = 0;
    for (int a = 0; a < 12; ++a)
      for (int b = a + 1; b < 12; ++b)
        for (int c = b + 1; c < 12; ++c, ++t) {
          const int s = orientation(pts[a], pts[b], pts[c]);
          ASSERT_NE(s, 0);
          ASSERT_EQ(r.signs[t], s > 0 ? '+' : '-');
          chi[a][b][c] = chi[b][c][a] = chi[c][a][b] = s;
          chi[b][a][c] = chi[a][c][b] = chi[c][b][a] = -s;
          // Labels 0 to 4 are the outer pentagon and 5 to 11 the inner points. Each triple's
          // expected sign comes from the table matching its mix of outer and inner points.
          if (c <= 4) {
            EXPECT_EQ(s, 1) << "outer pentagon counter-clockwise";
          } else if (b <= 4) {
            EXPECT_EQ(s, radials.signs[r.radials[c - 5]][a][b]);
          } else if (a <= 4) {
            // For one outer and two inner points, the pattern bit of the inner pair is set exactly
            // when the sign is +.
            EXPECT_EQ(s > 0, ((r.patterns[a] >> pair_line(b - 5, c - 5, 7)) & 1u) == 1u);
          } else {
            EXPECT_EQ(s, orientation(type.points[a - 5], type.points[b - 5], type.points[c - 5]));
          }
        }
    // Every inner point lies left of each directed edge from o to o + 1, including the edge from 4
    // back to 0.
    for (int o = 0; o < 5; ++o)
      for (int k = 5; k < 12; ++k)
        EXPECT_EQ(chi[o][(o + 1) % 5][k], 1) << "inner point outside the pentagon";

    // All three-term Grassmann-Pluecker relations.
    for (int a = 0; a < 12; ++a) {
      std::vector<int> o;
      for (int e = 0; e < 12; ++e)
        if (e != a) o.push_back(e);
      for (int x = 0; x < 11; ++x)
        for (int y = x + 1; y < 11; ++y)
          for (int z = y + 1; z < 11; ++z)
            for (int w = z + 1; w < 11; ++w) {
              const int t1 = chi[a][o[x]][o[y]] * chi[a][o[z]][o[w]];
              const int t2 = -chi[a][o[x]][o[z]] * chi[a][o[y]][o[w]];
              const int t3 = chi[a][o[x]][o[w]] * chi[a][o[y]][o[z]];
              // With no zero signs, the relation can only sum to zero if the three terms are not
              // all equal. Each a gives C(11, 4) = 330 quadruples, so 3960 per row.
              EXPECT_FALSE(t1 == t2 && t2 == t3);
              ++relations;
            }
    }

    // Profile, listed patterns, and each step of the pentagon in the adjacency.
    std::map<uint32_t, int> counts;
    for (uint32_t p : r.patterns) ++counts[p];
    std::vector<int> sizes;
    for (auto& [p, c] : counts) sizes.push_back(c);
    std::sort(sizes.rbegin(), sizes.rend());
    int profile = 0;
    // Multiplicities of equal patterns, largest first, read as decimal digits. Four equal patterns
    // and one other give 41.
    for (int s : sizes) profile = profile * 10 + s;
    EXPECT_EQ(r.profile, profile);
    std::array<int, 5> index{};
    for (int o = 0; o < 5; ++o) {
      // lower_bound needs the type's pattern list sorted ascending.
      const auto it = std::lower_bound(type.patterns.begin(), type.patterns.end(), r.patterns[o]);
      ASSERT_TRUE(it != type.patterns.end() && *it == r.patterns[o]) << "pattern not listed";
      index[o] = static_cast<int>(it - type.patterns.begin());
    }
    for (int o = 0; o < 5; ++o) {
      const int u = index[o], v = index[(o + 1) % 5];
      // Consecutive outer points, 4 to 0 included, must have adjacent patterns in the type when
      // their patterns differ. Equal patterns need no edge.
      if (u != v) {
        EXPECT_TRUE(std::binary_search(type.adjacency[u].begin(), type.adjacency[u].end(), v));
      }
    }

    // The colouring, around every point by a geometric sort of its 22 directions.
    ASSERT_EQ(r.colours.size(), 132u);
    // Around point p, each of the 11 lines through it gives two opposite rays, 22 in all. After an
    // angular sort each ray's colour must differ from the next, cyclically: 12 * 22 = 264
    // comparisons per row.
    for (int p = 0; p < 12; ++p) {
      std::vector<std::pair<P, int>> rays;
      for (int q = 0; q < 12; ++q) {
        if (q == p) continue;
        const P d{pts[q].x - pts[p].x, pts[q].y - pts[p].y};
        rays.push_back({d, direction(p, q)});
        rays.push_back({{-d.x, -d.y}, direction(q, p)});
      }
      std::sort(rays.begin(), rays.end(),
                [](const auto& l, const auto& m) { return before(l.first, m.first); });
      for (size_t k = 0; k < rays.size(); ++k) {
        const char c = r.colours[rays[k].second];
        EXPECT_TRUE(c >= '0' && c <= '2');
        EXPECT_NE(c, r.colours[rays[(k + 1) % rays.size()].second]);
        ++comparisons;
      }
    }
  }
  EXPECT_EQ(relations, 3960LL * static_cast<long long>(rows.size()));
  EXPECT_EQ(comparisons, 264LL * static_cast<long long>(rows.size()));
  // All 135 families must occur, each with at least five rows and five distinct profiles.
  ASSERT_EQ(per_family.size(), 135u);
  for (const auto& [family, count] : per_family) {
    EXPECT_GE(count, 5) << "family " << family;
    EXPECT_GE(profiles[family].size(), 5u) << "family " << family;
  }
}

}  // namespace
}  // namespace datagen_test
