/*
 * Finds the five- and six-vertex cells of the inner points' great-circle arrangement using only
 * the sign map, and returns each cell as a cycle of vertex codes. Each candidate cell is a sign
 * vector over the circles, fixed positive on circle 0. Its vertices are the pair-line vertices
 * whose sign toward every other circle matches that vector. Qualifying cells are sorted by their
 * sorted code lists, and each one is then walked around its boundary.
 */
#include "datagen/face_cells.hpp"

#include <algorithm>
#include <stdexcept>

namespace datagen {

std::vector<std::vector<int>> fixed_inner_faces(const SignMap& inner) {
  const int n = inner.m;
  struct Vertex {
    int code, a, b;
  };
  std::vector<std::pair<std::vector<int>, std::vector<Vertex>>> faces;
  // With n circles there are 2^(n-1) sign vectors to try, for example 64 when n = 7.
  for (unsigned mask = 0; mask < (1u << (n - 1)); ++mask) {
    // sigma_0 = +1; sigma_c for c >= 1 from the mask bits.
    auto sigma = [&](int c) { return c == 0 || (mask >> (c - 1)) & 1u ? 1 : -1; };
    std::vector<Vertex> vertices;
    for (int a = 0; a < n; ++a)
      for (int b = a + 1; b < n; ++b)
        for (int s = 0; s <= 1; ++s) {
          bool on_cell = true;
          for (int c = 0; c < n && on_cell; ++c)
            if (c != a && c != b) on_cell = (2 * s - 1) * inner.get(a, b, c) == sigma(c);
          if (on_cell) vertices.push_back({2 * pair_index(a, b, n) + s, a, b});
        }
    if (vertices.size() < 5 || vertices.size() > 6) continue;
    std::vector<int> codes;
    for (const Vertex& v : vertices) codes.push_back(v.code);
    std::sort(codes.begin(), codes.end());
    faces.push_back({codes, vertices});
  }
  std::sort(faces.begin(), faces.end(),
            [](const auto& l, const auto& r) { return l.first < r.first; });

  std::vector<std::vector<int>> result;
  for (auto& [codes, vertices] : faces) {
    // Neighbours on the face boundary share a circle, i.e. a label.
    auto neighbours = [&](const Vertex& v) {
      std::vector<const Vertex*> list;
      for (const Vertex& w : vertices)
        if (w.code != v.code && (w.a == v.a || w.a == v.b || w.b == v.a || w.b == v.b))
          list.push_back(&w);
      if (list.size() != 2) throw std::logic_error("face vertex without two neighbours");
      std::sort(list.begin(), list.end(), [](auto l, auto r) { return l->code < r->code; });
      return list;
    };
    // Sorting puts the smallest code first, and neighbours() returns the smaller neighbour first.
    // Together these fix where the cycle starts and which way it runs.
    std::sort(vertices.begin(), vertices.end(), [](auto& l, auto& r) { return l.code < r.code; });
    std::vector<int> cycle{vertices[0].code};
    const Vertex* previous = &vertices[0];
    const Vertex* current = neighbours(vertices[0])[0];
    while (current->code != vertices[0].code) {
      cycle.push_back(current->code);
      const auto next = neighbours(*current);
      // Steps to whichever neighbour is not the vertex just left.
      const Vertex* step = next[0]->code == previous->code ? next[1] : next[0];
      previous = current;
      current = step;
      // The cycle can grow past the vertex count only if the walk loops without returning to its
      // start, so the walk is stopped there.
      if (cycle.size() > vertices.size()) throw std::logic_error("face boundary is not one cycle");
    }
    if (cycle.size() != vertices.size()) throw std::logic_error("face boundary is not one cycle");
    result.push_back(cycle);
  }
  return result;
}

}  // namespace datagen
