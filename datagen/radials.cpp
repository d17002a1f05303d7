#include "datagen/radials.hpp"

#include <algorithm>
#include <sstream>
#include <stdexcept>

namespace datagen {

namespace {

int half(const Point& u) { return (u.y > 0 || (u.y == 0 && u.x > 0)) ? 0 : 1; }

__int128 cross(const Point& u, const Point& v) {
  return static_cast<__int128>(u.x) * v.y - static_cast<__int128>(u.y) * v.x;
}

}  // namespace

bool angle_less(const Point& u, const Point& v) {
  if (half(u) != half(v)) return half(u) < half(v);
  return cross(u, v) > 0;
}

// A regular pentagon of radius 10000, rounded, counter-clockwise from the top.
std::array<Point, 5> catalogue_pentagon() {
  return {{{0, 10000}, {-9511, 3090}, {-5878, -8090}, {5878, -8090}, {9511, 3090}}};
}

// The centre; 0.6 of the way to each vertex (inside the star tip at that
// vertex); 0.75 of the way to each edge midpoint (inside the edge cell).
std::array<Point, RADIALS> catalogue_cell_points() {
  const auto o = catalogue_pentagon();
  std::array<Point, RADIALS> points{};
  points[0] = {0, 0};
  for (int i = 0; i < 5; ++i) {
    points[1 + i] = {o[i].x * 6 / 10, o[i].y * 6 / 10};
    const Point& a = o[i];
    const Point& b = o[(i + 1) % 5];
    points[6 + i] = {(a.x + b.x) * 3 / 8, (a.y + b.y) * 3 / 8};
  }
  return points;
}

std::array<std::array<int, 5>, 5> radial_signs(const std::array<Point, 5>& pentagon,
                                               const Point& c) {
  std::array<std::array<int, 5>, 5> signs{};
  for (int a = 0; a < 5; ++a)
    for (int b = 0; b < 5; ++b) signs[a][b] = a == b ? 0 : orient(pentagon[a], pentagon[b], c);
  return signs;
}

std::array<Radial, RADIALS> radial_catalogue() {
  const auto pentagon = catalogue_pentagon();
  const auto cells = catalogue_cell_points();
  std::array<Radial, RADIALS> catalogue{};
  for (int r = 0; r < RADIALS; ++r) {
    const Point& c = cells[r];
    catalogue[r].signs = radial_signs(pentagon, c);
    // The ten directions toward and away from the vertices, in angular order;
    // a line through c strictly between two neighbours has a fixed set of
    // vertices on its left.
    std::vector<Point> directions;
    for (const Point& o : pentagon) {
      directions.push_back({o.x - c.x, o.y - c.y});
      directions.push_back({c.x - o.x, c.y - o.y});
    }
    std::sort(directions.begin(), directions.end(), angle_less);
    for (size_t k = 0; k < directions.size(); ++k) {
      const Point& u = directions[k];
      const Point& v = directions[(k + 1) % directions.size()];
      if (cross(u, v) <= 0) throw std::logic_error("pencil directions not in general position");
      const Point between{u.x + v.x, u.y + v.y};
      int mask = 0;
      for (int a = 0; a < 5; ++a)
        if (cross(between, {pentagon[a].x - c.x, pentagon[a].y - c.y}) > 0) mask |= 1 << a;
      catalogue[r].pencil_masks.push_back(mask);
    }
    std::sort(catalogue[r].pencil_masks.begin(), catalogue[r].pencil_masks.end());
  }
  for (int r = 0; r < RADIALS; ++r)
    for (int s = 0; s < r; ++s)
      if (catalogue[r].signs == catalogue[s].signs)
        throw std::logic_error("two radials with one sign matrix");
  return catalogue;
}

int radial_id(const std::array<Radial, RADIALS>& catalogue,
              const std::array<std::array<int, 5>, 5>& signs) {
  for (int r = 0; r < RADIALS; ++r)
    if (catalogue[r].signs == signs) return r;
  throw std::logic_error("a point inside the pentagon in no radial cell");
}

std::string radials_text(const std::array<Radial, RADIALS>& catalogue) {
  std::ostringstream out;
  out << "RQ47IRADIAL1 5 7 11\n";
  for (int r = 0; r < RADIALS; ++r) {
    out << r;
    for (int a = 0; a < 5; ++a)
      for (int b = 0; b < 5; ++b) out << ' ' << (catalogue[r].signs[a][b] < 0 ? 1 : 0);
    for (int mask : catalogue[r].pencil_masks) out << ' ' << mask;
    out << '\n';
  }
  return out.str();
}

}  // namespace datagen
