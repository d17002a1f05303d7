// Pentagon sample rows: real twelve-point configurations (a convex outer
// pentagon around the seven points of an inner type), their side patterns,
// radials, orientation signs, and a proper 3-colouring of the 132 directions
// found by exact search.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "datagen/radials.hpp"

namespace datagen {

// Outer points 0..4 (counter-clockwise), then inner labels 0..6 as points 5..11.
using Configuration = std::array<Point, 12>;

// ID of the direction from point u toward point v.
int direction_id(int u, int v);

// Around each point, its 22 directions (toward and away from every other
// point) in counter-clockwise order, starting anywhere; by exact angular sort.
std::array<std::array<int, 22>, 12> rotations(const Configuration& points);

// A proper 3-colouring of the directions (neighbours around a point differ),
// or nothing when none exists. Exact backtracking; throws when the search
// exceeds `node_limit` steps, so that no verdict is a guess.
std::optional<std::array<int, 132>> three_colouring(
    const std::array<std::array<int, 22>, 12>& rotation, long long node_limit = 50000000);

struct SampleRow {
  int profile = 0;
  int family = 0;
  std::array<uint32_t, 5> patterns{};
  std::array<int, 7> radials{};
  std::string signs;    // 220 characters + / -
  std::string colours;  // 132 characters 0 / 1 / 2
  Configuration points{};
};

enum class SampleVerdict { degenerate, no_colouring, row };

// Checks the configuration (outer pentagon convex and counter-clockwise, inner
// points strictly inside, all twelve in general position) and describes it;
// nothing when a check fails or it has no proper 3-colouring (`verdict` tells
// which).
std::optional<SampleRow> describe_sample(int family, const Configuration& points,
                                         const std::array<Radial, RADIALS>& catalogue,
                                         SampleVerdict& verdict);

// The multiplicity profile of five patterns as decimal digits (e.g. 221).
int multiplicity_profile(const std::array<uint32_t, 5>& patterns);

// Rows "profile family sample_id p0..p4 r0..r6 signs colours", numbered from 1.
std::string samples_text(const std::vector<SampleRow>& rows);
// A comment line, then rows "sample_id x0 y0 ... x11 y11".
std::string sample_points_text(const std::vector<SampleRow>& rows);

}  // namespace datagen
