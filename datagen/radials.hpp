// The radial catalogue: the eleven cells that the ten lines through two
// vertices of a convex pentagon cut out of its inside. ID 0 is the central
// cell, 1 + i the triangle whose only pentagon corner is vertex i, 6 + i the
// cell on the edge from vertex i to i + 1.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "datagen/chirotope.hpp"

namespace datagen {

inline constexpr int RADIALS = 11;

struct Radial {
  // [a][b] = chi(outer a, outer b, c) for a point c of the cell, 0 on the diagonal.
  std::array<std::array<int, 5>, 5> signs{};
  std::vector<int> pencil_masks;  // ten masks, increasing
};

// The pentagon and one point per cell the catalogue is computed from.
std::array<Point, 5> catalogue_pentagon();
std::array<Point, RADIALS> catalogue_cell_points();

std::array<Radial, RADIALS> radial_catalogue();

// The 5x5 sign matrix of point c against the pentagon's vertices.
std::array<std::array<int, 5>, 5> radial_signs(const std::array<Point, 5>& pentagon,
                                               const Point& c);

// The ID of the radial with the given sign matrix; throws when none matches.
int radial_id(const std::array<Radial, RADIALS>& catalogue,
              const std::array<std::array<int, 5>, 5>& signs);

// "RQ47IRADIAL1 5 7 11", then per radial: ID, 25 sign bits, ten masks.
std::string radials_text(const std::array<Radial, RADIALS>& catalogue);

// Strictly counter-clockwise angular order of nonzero integer vectors, starting
// at the direction of the positive x axis.
bool angle_less(const Point& u, const Point& v);

}  // namespace datagen
