// Checks of a type metadata file (hexagon or pentagon) against brute force
// recomputed from the representatives' coordinates.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <numeric>
#include <set>

#include "data_files.hpp"
#include "datagen/order_types.hpp"

namespace datagen_test {

// Packs one bit per triple, in the order triples() yields them, with the first triple ending up
// highest. A bit is 1 when the triple, read through perm and with its orientation multiplied by
// flip, turns positively; the expression groups as (flip * orientation) > 0.
inline uint64_t bits_of(const std::vector<P>& pts, const std::vector<int>& perm, int flip) {
  uint64_t bits = 0;
  for (const auto& t : triples(static_cast<int>(pts.size())))
    bits =
        (bits << 1) | (flip * orientation(pts[perm[t[0]]], pts[perm[t[1]]], pts[perm[t[2]]]) > 0);
  return bits;
}

// The canonical labelling is the largest packing over all n! relabellings and both signs; for six
// points that is 1440 calls of bits_of. next_permutation visits every relabelling only because
// iota starts perm sorted.
inline uint64_t canonical_bits(const std::vector<P>& pts) {
  std::vector<int> perm(pts.size());
  std::iota(perm.begin(), perm.end(), 0);
  uint64_t best = 0;
  do
    for (int flip : {1, -1}) best = std::max(best, bits_of(pts, perm, flip));
  while (std::next_permutation(perm.begin(), perm.end()));
  return best;
}

// A hull vertex is one through which some line leaves all other points on one side.
inline int hull_of(const std::vector<P>& pts) {
  const int n = static_cast<int>(pts.size());
  int hull = 0;
  // Each point counts at most once: the break stops at its first witness j, a directed line i->j
  // with no other point strictly to its right (orientation < 0).
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      if (j == i) continue;
      bool one_side = true;
      for (int k = 0; k < n; ++k)
        if (k != i && k != j && orientation(pts[i], pts[j], pts[k]) < 0) one_side = false;
      if (one_side) {
        ++hull;
        break;
      }
    }
  return hull;
}

inline std::vector<datagen::Point> as_points(const std::vector<P>& pts) {
  std::vector<datagen::Point> result;
  for (const P& p : pts) result.push_back({p.x, p.y});
  return result;
}

// Expected totals for one file: points per type, number of records, an upper limit on each
// record's pattern list, and how many types have each hull size.
struct TypeFileExpectation {
  int n;
  int types;
  size_t pattern_bound;
  std::map<int, int> hull_counts;
};

// Any ASSERT failure returns from the whole check, so later families go unchecked.
inline void check_type_file(const std::vector<Record>& records, const TypeFileExpectation& e) {
  ASSERT_EQ(static_cast<int>(records.size()), e.types);
  std::map<int, int> hulls;
  std::set<uint64_t> forms;
  uint64_t previous_bits = 0;
  int previous_hull = 0;
  for (size_t f = 0; f < records.size(); ++f) {
    SCOPED_TRACE("family " + std::to_string(f));
    const Record& r = records[f];
    const int n = e.n;
    EXPECT_EQ(r.family, static_cast<int>(f));
    for (const P& p : r.points) EXPECT_TRUE(std::abs(p.x) <= 1000 && std::abs(p.y) <= 1000);
    EXPECT_TRUE(datagen::generic_arrangement(as_points(r.points)));

    // One type per order type, stored in canonical labelling, in family order.
    std::vector<int> identity(n);
    std::iota(identity.begin(), identity.end(), 0);
    const uint64_t bits = bits_of(r.points, identity, 1);
    // The stored coordinates must already be in canonical labelling: the identity packing must
    // equal the maximum over all relabellings.
    EXPECT_EQ(bits, canonical_bits(r.points));
    EXPECT_TRUE(forms.insert(bits).second);
    const int hull = hull_of(r.points);
    EXPECT_EQ(r.hull, hull);
    ++hulls[hull];
    if (f > 0) {
      // Records must run by hull size descending, then by packing strictly descending. For
      // example, every hull-6 type comes before any hull-5 type, and two hull-5 types with
      // packings 9 and 7 must appear as 9, then 7.
      EXPECT_TRUE(hull < previous_hull || (hull == previous_hull && bits < previous_bits));
    }
    previous_bits = bits;
    previous_hull = hull;

    // Actions: exactly the automorphisms, by brute force over all relabellings.
    std::vector<std::pair<int, std::vector<int>>> group;
    std::vector<int> perm = identity;
    do {
      // Relabellings come in lexicographic order with sign +1 before -1, so r.actions must list
      // the automorphisms in exactly this order, starting with the identity at +1.
      for (int sign : {1, -1}) {
        bool ok = true;
        for (const auto& t : triples(n))
          ok =
              ok && orientation(r.points[perm[t[0]]], r.points[perm[t[1]]], r.points[perm[t[2]]]) ==
                        sign * orientation(r.points[t[0]], r.points[t[1]], r.points[t[2]]);
        if (ok) group.push_back({sign, perm});
      }
    } while (std::next_permutation(perm.begin(), perm.end()));
    EXPECT_EQ(r.actions, group);

    // Forced records from the definition.
    std::vector<std::array<int, 3>> forced;
    std::vector<std::array<int, 2>> lines;
    for (int a = 0; a < n; ++a)
      for (int b = a + 1; b < n; ++b) lines.push_back({a, b});
    // Lines are point pairs in lexicographic order, 15 for six points. A pair u < v is kept when
    // the two lines share an endpoint or properly cross, meaning each line's endpoints lie on
    // opposite sides of the other.
    for (size_t u = 0; u < lines.size(); ++u)
      for (size_t v = u + 1; v < lines.size(); ++v) {
        const P &pa = r.points[lines[u][0]], &pb = r.points[lines[u][1]];
        const P &pc = r.points[lines[v][0]], &pd = r.points[lines[v][1]];
        const bool shared = lines[u][0] == lines[v][0] || lines[u][0] == lines[v][1] ||
                            lines[u][1] == lines[v][0] || lines[u][1] == lines[v][1];
        const bool cross = orientation(pa, pb, pc) != orientation(pa, pb, pd) &&
                           orientation(pc, pd, pa) != orientation(pc, pd, pb);
        if (!shared && !cross) continue;
        // The record's third entry is the sign of the cross product of the directions b - a and d
        // - c.
        const int64_t z = (pb.x - pa.x) * (pd.y - pc.y) - (pb.y - pa.y) * (pd.x - pc.x);
        forced.push_back({static_cast<int>(u), static_cast<int>(v), z > 0 ? 1 : -1});
      }
    EXPECT_EQ(r.forced, forced);

    // Patterns and adjacency: well formed, closed and invariant under the actions.
    ASSERT_LE(r.patterns.size(), e.pattern_bound);
    ASSERT_FALSE(r.patterns.empty());
    // Sorted with no equal neighbours means strictly increasing, so the index map gives each
    // pattern its own position.
    EXPECT_TRUE(std::is_sorted(r.patterns.begin(), r.patterns.end()));
    EXPECT_EQ(std::adjacent_find(r.patterns.begin(), r.patterns.end()), r.patterns.end());
    const int count = static_cast<int>(r.patterns.size());
    std::map<uint32_t, int> index;
    for (int j = 0; j < count; ++j) index[r.patterns[j]] = j;
    std::vector<std::vector<char>> adjacent(count, std::vector<char>(count, 0));
    for (int j = 0; j < count; ++j) {
      const auto& list = r.adjacency[j];
      EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
      for (int k : list) {
        // An out-of-range k would index adjacent out of bounds, so this must stop the check.
        ASSERT_TRUE(k >= 0 && k < count && k != j);
        adjacent[j][k] = 1;
      }
    }
    // An action must map the pattern set into itself and preserve adjacency. A sign -1 action
    // reverses edges, so j->k must match map[k]->map[j].
    for (const auto& [sign, action] : r.actions) {
      std::vector<int> map(count);
      for (int j = 0; j < count; ++j) {
        const auto it = index.find(image(r.patterns[j], sign, action));
        ASSERT_NE(it, index.end()) << "pattern family not closed";
        map[j] = it->second;
      }
      for (int i = 0; i < count; ++i)
        for (int j = 0; j < count; ++j)
          ASSERT_EQ(adjacent[i][j], sign > 0 ? adjacent[map[i]][map[j]] : adjacent[map[j]][map[i]]);
    }
  }
  // The hull histogram is compared once, after every record has been counted.
  EXPECT_EQ(hulls, e.hull_counts);
}

}  // namespace datagen_test
