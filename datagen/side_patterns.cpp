/*
 * Decides on abstract signs which side patterns an extra outer point may have and which may follow
 * one another. A pattern is a bit string over the inner pair-lines in pair_lines order, bit l
 * giving the sign of (a, b, x). side_patterns enumerates patterns by depth-first search, testing
 * each relation at the pair-line that completes it. pattern_adjacency tests pairs of those
 * patterns with x and y both present.
 */
#include "datagen/side_patterns.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>

namespace datagen {

namespace {

struct PairLine {
  int a, b;
};

std::vector<PairLine> pair_lines(int n) {
  std::vector<PairLine> lines;
  for (int a = 0; a < n; ++a)
    for (int b = a + 1; b < n; ++b) lines.push_back({a, b});
  return lines;
}

void put_pattern(SignMap& map, int n, int element, uint32_t pattern) {
  const auto lines = pair_lines(n);
  for (size_t l = 0; l < lines.size(); ++l)
    map.sign[triple_index(lines[l].a, lines[l].b, element)] = (pattern >> l) & 1u ? 1 : -1;
}

// The pair-line index a triple (a, b, element) stands for, or -1 for other triples.
int pair_of_triple(int index, int n, int element) {
  // Only triples whose last corner is element and whose middle corner is inner map to a level: the
  // pair index of their first two corners.
  const auto c = triple_corners(index);
  if (c[2] != element || c[1] >= n) return -1;
  return pair_index(c[0], c[1], n);
}

}  // namespace

SignMap extended_map(const SignMap& inner, uint32_t p, bool with_y, uint32_t q) {
  const int n = inner.m;
  SignMap map = inner;
  // x is element n and y is n + 1; all inner triples keep the signs copied from inner.
  map.m = n + (with_y ? 2 : 1);
  put_pattern(map, n, n, p);
  if (with_y) {
    put_pattern(map, n, n + 1, q);
    for (int a = 0; a < n; ++a) map.set(n, n + 1, a, 1);
  }
  return map;
}

// Bits are assigned one pair-line at a time, and every relation is tested as
// soon as the last of its signs is known, so a dead branch is cut at the
// first pair-line that contradicts the inner signs.
std::vector<uint32_t> side_patterns(const SignMap& inner) {
  const int n = inner.m;
  const int x = n;
  const auto lines = pair_lines(n);
  const int count = static_cast<int>(lines.size());
  std::vector<std::vector<Relation>> by_level(count);
  std::vector<Relation> relations;
  // Relations without x read no new bit, so only those touching x are kept.
  for (const Relation& r : validity_relations(n + 1))
    if (relation_elements(r) & (1u << x)) relations.push_back(r);
  for (int a = 0; a < n; ++a)
    for (int b = a + 1; b < n; ++b)
      for (int c = b + 1; c < n; ++c) relations.push_back(inside_triangle(a, b, c, x));
  for (const Relation& r : relations) {
    int level = -1;
    // The highest level among a relation's x-triples is the last bit it needs; products relations
    // read six triples, the others four.
    for (int t = 0; t < (r.products ? 6 : 4); ++t)
      level = std::max(level, pair_of_triple(r.index[t], n, x));
    if (level < 0) throw std::logic_error("relation without the outer point");
    by_level[level].push_back(r);
  }

  std::array<int8_t, MAX_TRIPLES> sign = inner.sign;
  std::vector<uint32_t> patterns;
  // Explicit stack: level and the bit currently tried there.
  std::vector<int> bit(count, -1);
  int level = 0;
  uint32_t pattern = 0;
  while (level >= 0) {
    // bit[level] runs -1, 0, 1; passing 1 means both were tried, so the level resets and the
    // search backs up. Signs left at deeper levels are stale but unread, since a level's relations
    // read no deeper bit.
    if (++bit[level] > 1) {
      bit[level] = -1;
      --level;
      continue;
    }
    pattern = (pattern & ~(1u << level)) | (static_cast<uint32_t>(bit[level]) << level);
    sign[triple_index(lines[level].a, lines[level].b, x)] = bit[level] ? 1 : -1;
    bool ok = true;
    for (const Relation& r : by_level[level])
      if (r.fails(sign.data())) {
        ok = false;
        break;
      }
    // A failed relation sends the loop back to try this level's next bit.
    if (!ok) continue;
    if (level == count - 1)
      patterns.push_back(pattern & ((1u << count) - 1));
    else
      ++level;
  }
  // Low bits are fixed first, so results come out of numeric order; sorting makes them increasing.
  std::sort(patterns.begin(), patterns.end());
  return patterns;
}

// Relations that read only x's signs (or only y's) are settled once per
// pattern; only those reading both are tested per pair.
std::vector<std::vector<int>> pattern_adjacency(const SignMap& inner,
                                                const std::vector<uint32_t>& patterns) {
  const int n = inner.m;
  const int x = n, y = n + 1;
  std::vector<Relation> x_only, y_only, both;
  for (const Relation& r : validity_relations(n + 2)) {
    const uint32_t elements = relation_elements(r);
    if (!(elements & (1u << x)) || !(elements & (1u << y))) continue;  // holds already
    bool reads_x = false, reads_y = false;
    for (int t = 0; t < (r.products ? 6 : 4); ++t) {
      const auto c = triple_corners(r.index[t]);
      const bool has_x = c[0] == x || c[1] == x || c[2] == x;
      const bool has_y = c[0] == y || c[1] == y || c[2] == y;
      if (has_x && !has_y) reads_x = true;
      if (has_y && !has_x) reads_y = true;
    }
    (reads_x && reads_y ? both : reads_x ? x_only : y_only).push_back(r);
  }
  // Acyclicity 4-sets cut most pairs, so they go first.
  std::stable_partition(both.begin(), both.end(), [](const Relation& r) { return !r.products; });

  const size_t count = patterns.size();
  std::vector<std::array<int8_t, MAX_TRIPLES>> x_signs(count), y_signs(count);
  std::vector<char> x_ok(count), y_ok(count);
  for (size_t i = 0; i < count; ++i) {
    // Both x and y get pattern i here, so one map serves the x-only and the y-only test.
    const SignMap as_x = extended_map(inner, patterns[i], true, patterns[i]);
    x_signs[i] = as_x.sign;
    y_signs[i] = as_x.sign;
    x_ok[i] = std::none_of(x_only.begin(), x_only.end(),
                           [&](const Relation& r) { return r.fails(as_x.sign.data()); });
    y_ok[i] = std::none_of(y_only.begin(), y_only.end(),
                           [&](const Relation& r) { return r.fails(as_x.sign.data()); });
  }
  const auto lines = pair_lines(n);
  std::vector<int> y_index;
  for (const PairLine& l : lines) y_index.push_back(triple_index(l.a, l.b, y));

  std::vector<std::vector<int>> adjacency(count);
  std::array<int8_t, MAX_TRIPLES> sign{};
  for (size_t i = 0; i < count; ++i) {
    if (!x_ok[i]) continue;
    sign = x_signs[i];
    for (size_t j = 0; j < count; ++j) {
      // No pattern follows itself, and a pattern failing on one side gets no edges as that side.
      if (j == i || !y_ok[j]) continue;
      // Copying only the (a, b, y) triples turns x = i, y = i into x = i, y = j; the (x, y, a)
      // signs are +1 in every map.
      for (int t : y_index) sign[t] = y_signs[j][t];
      bool ok = true;
      for (const Relation& r : both)
        if (r.fails(sign.data())) {
          ok = false;
          break;
        }
      if (ok) adjacency[i].push_back(static_cast<int>(j));
    }
  }
  return adjacency;
}

}  // namespace datagen
