// Readers of the committed data files for the tests, written from the file
// formats alone so that the checks do not lean on the generator's own code.
#pragma once

#include <array>
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/files.hpp"

namespace datagen_test {

using test_support::read_file;

struct P {
  int64_t x, y;
};

inline int orientation(const P& p, const P& q, const P& r) {
  const __int128 d = static_cast<__int128>(q.x - p.x) * (r.y - p.y) -
                     static_cast<__int128>(r.x - p.x) * (q.y - p.y);
  return (d > 0) - (d < 0);
}

struct Record {
  int family = 0, hull = 0;
  std::vector<P> points;
  std::vector<std::array<int, 3>> forced;
  std::vector<std::pair<int, std::vector<int>>> actions;
  std::vector<uint32_t> patterns;
  std::vector<std::vector<int>> adjacency;
};

inline std::vector<Record> read_records(const std::string& path, int n) {
  std::istringstream in(read_file(path));
  int count = 0;
  in >> count;
  std::vector<Record> records(count);
  for (Record& r : records) {
    int f = 0, a = 0, p = 0;
    in >> r.family >> r.hull >> f >> a >> p;
    r.points.resize(n);
    for (P& q : r.points) in >> q.x >> q.y;
    r.forced.resize(f);
    for (auto& e : r.forced) in >> e[0] >> e[1] >> e[2];
    r.actions.resize(a);
    for (auto& [sign, perm] : r.actions) {
      in >> sign;
      perm.resize(n);
      for (int& v : perm) in >> v;
    }
    r.patterns.resize(p);
    r.adjacency.resize(p);
    for (int j = 0; j < p; ++j) {
      int d = 0;
      in >> r.patterns[j] >> d;
      r.adjacency[j].resize(d);
      for (int& v : r.adjacency[j]) in >> v;
    }
    if (!in) throw std::runtime_error("truncated " + path);
  }
  std::string rest;
  if (in >> rest) throw std::runtime_error("trailing data in " + path);
  return records;
}

// Triple (a, b, c) of n points, a < b < c, in lexicographic order.
inline std::vector<std::array<int, 3>> triples(int n) {
  std::vector<std::array<int, 3>> t;
  for (int a = 0; a < n; ++a)
    for (int b = a + 1; b < n; ++b)
      for (int c = b + 1; c < n; ++c) t.push_back({a, b, c});
  return t;
}

inline int pair_line(int a, int b, int n) {
  if (a > b) std::swap(a, b);
  int index = 0;
  for (int u = 0; u < a; ++u) index += n - 1 - u;
  return index + b - a - 1;
}

// The image of a side pattern under a signed relabelling.
inline uint32_t image(uint32_t v, int sign, const std::vector<int>& perm) {
  const int n = static_cast<int>(perm.size());
  uint32_t result = 0;
  for (int a = 0; a < n; ++a)
    for (int b = a + 1; b < n; ++b) {
      uint32_t bit = (v >> pair_line(perm[a], perm[b], n)) & 1u;
      bit ^= perm[a] > perm[b] ? 1u : 0u;
      bit ^= sign < 0 ? 1u : 0u;
      result |= bit << pair_line(a, b, n);
    }
  return result;
}

}  // namespace datagen_test
