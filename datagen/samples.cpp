/*
 * Turns one twelve-point configuration into a sample row and prints rows as text. describe_sample
 * rejects degenerate or non-convex input. It then reads side patterns, radial IDs and orientation
 * signs off the coordinates. Last, it asks three_colouring to colour the graph that rotations
 * builds over the 132 directions. Both text writers number rows from 1 by their position in the
 * vector.
 */
#include "datagen/samples.hpp"

#include <algorithm>
#include <functional>
#include <sstream>
#include <stdexcept>

namespace datagen {

// The two directions along one point pair share the pair index and differ only in the low bit,
// which is set when u > v.
int direction_id(int u, int v) {
  const int pair = pair_index(std::min(u, v), std::max(u, v), 12);
  return 2 * pair + (u > v ? 1 : 0);
}

std::array<std::array<int, 22>, 12> rotations(const Configuration& points) {
  std::array<std::array<int, 22>, 12> result{};
  for (int p = 0; p < 12; ++p) {
    std::vector<std::pair<Point, int>> rays;
    for (int q = 0; q < 12; ++q) {
      if (q == p) continue;
      // The ray away from q points the way q -> p does, so it carries that ID; each direction u ->
      // v thus appears once around u and once around v.
      const Point toward{points[q].x - points[p].x, points[q].y - points[p].y};
      rays.push_back({toward, direction_id(p, q)});
      rays.push_back({{-toward.x, -toward.y}, direction_id(q, p)});
    }
    // angle_less is strict, and when no three points are collinear no two of the 22 rays share a
    // direction, so the cyclic order is well defined.
    std::sort(rays.begin(), rays.end(),
              [](const auto& l, const auto& r) { return angle_less(l.first, r.first); });
    for (int k = 0; k < 22; ++k) result[p][k] = rays[k].second;
  }
  return result;
}

// Each direction lies on two cycles (around its start and around its end),
// so the graph is 4-regular; DSATUR order finds colourings quickly.
std::optional<std::array<int, 132>> three_colouring(
    const std::array<std::array<int, 22>, 12>& rotation, long long node_limit) {
  std::array<std::vector<int>, 132> neighbours;
  for (const auto& cycle : rotation)
    for (int k = 0; k < 22; ++k) {
      // (k + 1) % 22 joins the last ray to the first; an edge found around two points is pushed
      // twice, which only repeats a neighbour.
      const int a = cycle[k], b = cycle[(k + 1) % 22];
      if (a == b) throw std::logic_error("a direction next to itself");
      neighbours[a].push_back(b);
      neighbours[b].push_back(a);
    }
  std::array<int, 132> colour;
  colour.fill(-1);
  long long nodes = 0;
  // Each call fixes one more vertex, so 132 means done; nodes counts calls over the whole
  // backtracking, not depth.
  std::function<bool(int)> extend = [&](int coloured) -> bool {
    if (coloured == 132) return true;
    if (++nodes > node_limit)
      throw std::runtime_error("3-colouring search exceeded its step limit");
    // The uncoloured vertex seeing the most distinct colours wins, ties going to more uncoloured
    // neighbours, then to the lowest index; since coloured < 132 here, best is never -1.
    int best = -1, best_saturation = -1, best_free = -1;
    for (int v = 0; v < 132; ++v) {
      if (colour[v] >= 0) continue;
      int seen = 0, free = 0;
      for (int w : neighbours[v]) {
        if (colour[w] >= 0)
          seen |= 1 << colour[w];
        else
          ++free;
      }
      const int saturation = __builtin_popcount(seen);
      if (saturation > best_saturation || (saturation == best_saturation && free > best_free)) {
        best = v;
        best_saturation = saturation;
        best_free = free;
      }
    }
    // A failed subtree resets the vertex to -1 so later saturation counts stay right.
    for (int c = 0; c < 3; ++c) {
      bool ok = true;
      for (int w : neighbours[best]) ok = ok && colour[w] != c;
      if (!ok) continue;
      colour[best] = c;
      if (extend(coloured + 1)) return true;
      colour[best] = -1;
    }
    return false;
  };
  if (!extend(0)) return std::nullopt;
  return colour;
}

// Counts each distinct pattern once, then sorts the counts descending and joins them as digits:
// patterns A, B, A, C, B give 2, 2, 1 and profile 221; five equal patterns give 5.
int multiplicity_profile(const std::array<uint32_t, 5>& patterns) {
  std::vector<int> counts;
  std::vector<uint32_t> seen;
  for (uint32_t p : patterns) {
    if (std::find(seen.begin(), seen.end(), p) != seen.end()) continue;
    seen.push_back(p);
    counts.push_back(static_cast<int>(std::count(patterns.begin(), patterns.end(), p)));
  }
  std::sort(counts.rbegin(), counts.rend());
  int profile = 0;
  for (int c : counts) profile = profile * 10 + c;
  return profile;
}

std::optional<SampleRow> describe_sample(int family, const Configuration& points,
                                         const std::array<Radial, RADIALS>& catalogue,
                                         SampleVerdict& verdict) {
  // Set first so every early return reports degenerate.
  verdict = SampleVerdict::degenerate;
  for (int a = 0; a < 12; ++a)
    for (int b = a + 1; b < 12; ++b)
      for (int c = b + 1; c < 12; ++c)
        if (orient(points[a], points[b], points[c]) == 0) return std::nullopt;
  // Vertex i + 1 must turn left, and every inner point must lie strictly left of edge i -> i + 1:
  // a counter-clockwise convex pentagon with the inner points inside.
  for (int i = 0; i < 5; ++i) {
    if (orient(points[i], points[(i + 1) % 5], points[(i + 2) % 5]) <= 0) return std::nullopt;
    for (int k = 5; k < 12; ++k)
      if (orient(points[i], points[(i + 1) % 5], points[k]) <= 0) return std::nullopt;
  }
  SampleRow row;
  row.family = family;
  row.points = points;
  for (int o = 0; o < 5; ++o) {
    uint32_t pattern = 0;
    // Bit pair_index(a, b, 7) is set when outer point o lies left of the line from inner a to
    // inner b.
    for (int a = 0; a < 7; ++a)
      for (int b = a + 1; b < 7; ++b)
        if (orient(points[5 + a], points[5 + b], points[o]) > 0)
          pattern |= 1u << pair_index(a, b, 7);
    row.patterns[o] = pattern;
  }
  row.profile = multiplicity_profile(row.patterns);
  std::array<Point, 5> pentagon{};
  std::copy(points.begin(), points.begin() + 5, pentagon.begin());
  for (int k = 0; k < 7; ++k)
    row.radials[k] = radial_id(catalogue, radial_signs(pentagon, points[5 + k]));
  // One character per triple a < b < c, lexicographically; the check above rules out zero signs.
  for (int a = 0; a < 12; ++a)
    for (int b = a + 1; b < 12; ++b)
      for (int c = b + 1; c < 12; ++c)
        row.signs.push_back(orient(points[a], points[b], points[c]) > 0 ? '+' : '-');
  // A step-limit exception from the search propagates out of this function.
  const auto colours = three_colouring(rotations(points));
  verdict = colours ? SampleVerdict::row : SampleVerdict::no_colouring;
  if (!colours) return std::nullopt;
  for (int c : *colours) row.colours.push_back(static_cast<char>('0' + c));
  return row;
}

std::string samples_text(const std::vector<SampleRow>& rows) {
  std::ostringstream out;
  for (size_t i = 0; i < rows.size(); ++i) {
    const SampleRow& r = rows[i];
    out << r.profile << ' ' << r.family << ' ' << i + 1;
    for (uint32_t p : r.patterns) out << ' ' << p;
    for (int id : r.radials) out << ' ' << id;
    out << ' ' << r.signs << ' ' << r.colours << '\n';
  }
  return out.str();
}

std::string sample_points_text(const std::vector<SampleRow>& rows) {
  std::ostringstream out;
  out << "# sample_id, then x y of points 0..11: outer points 0..4 counter-clockwise, "
         "inner labels 0..6 as points 5..11\n";
  for (size_t i = 0; i < rows.size(); ++i) {
    out << i + 1;
    for (const Point& p : rows[i].points) out << ' ' << p.x << ' ' << p.y;
    out << '\n';
  }
  return out.str();
}

}  // namespace datagen
