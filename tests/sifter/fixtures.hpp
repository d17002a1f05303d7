#pragma once
// Test fixtures for sifter, computed from real integer points: type files,
// radial catalogues, and sample rows with their colourings.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sifter_test {

struct P {
  long long x = 0;
  long long y = 0;
};

int orient(P a, P b, P c);

using Pentagon = std::array<P, 5>;
using Inner = std::array<P, 7>;

Pentagon regular_pentagon();    // close to a regular pentagon of radius 1000
Pentagon irregular_pentagon();  // a lopsided convex pentagon around the same centre

// Seven points inside both pentagons, all twelve in general position with
// either pentagon; deterministic in `seed`.
Inner inner_configuration(std::uint32_t seed);
int hull_size(const Inner& points);

// ---- pentagon type metadata ----
struct TypeRecord {
  int family = 0;
  int hull_size = 3;
  Inner points{};
  std::vector<std::array<int, 3>> forced;
  std::vector<std::array<int, 8>> actions;                       // sign, perm[7]
  std::vector<std::pair<long long, std::vector<int>>> patterns;  // value, adjacency
  std::string header;  // replaces the written header line when not empty
};
std::vector<TypeRecord> type_records();  // 135 valid records, family i from seed i
std::string types_text(const std::vector<TypeRecord>& records);

// ---- radial catalogue ----
struct RadialRecord {
  int id = 0;
  std::array<std::array<int, 5>, 5> bits{};
  std::vector<int> masks;
};
// Radial ID of a point strictly inside the pentagon, from the gaps in which it
// is seen from the five outer points; -1 if it lies on a line.
int radial_of(const Pentagon& pentagon, P c);
// The eleven records, in ID order, computed from points of the eleven cells.
std::vector<RadialRecord> radial_records(const Pentagon& pentagon);
std::string radials_text(const std::vector<RadialRecord>& records,
                         const std::string& header = "RQ47IRADIAL1 5 7 11");
std::array<std::array<std::array<std::int32_t, 5>, 5>, 11> signed_matrices(
    const std::vector<RadialRecord>& records);

// ---- geometry of directions ----
int direction_id(int u, int v);  // from point u toward point v
// The 22 direction IDs around point p in counter-clockwise order, starting at
// the direction `start` (which must be one of them).
std::vector<int> ccw_directions(const std::vector<P>& points, int p, int start);
// A proper 3-colouring of the 132 directions, if one exists.
std::optional<std::array<int, 132>> proper_colouring(const std::vector<P>& points);

// ---- sample rows ----
struct Row {
  long long profile = 0;
  long long family = 0;
  std::uint64_t sample_id = 0;
  std::array<long long, 5> patterns{};
  std::array<long long, 7> radials{};
  std::string signs;
  std::string colours;
  std::vector<P> points;     // the twelve points the row was computed from
  std::string text() const;  // one line, newline included
};
std::vector<P> twelve_points(const Pentagon& pentagon, const Inner& inner);
std::array<long long, 5> side_patterns(const Pentagon& pentagon, const Inner& inner);
std::optional<Row> make_row(const Pentagon& pentagon, const Inner& inner, int family,
                            std::uint64_t sample_id);
int triple_index(int a, int b, int c);  // position of a < b < c among the 220 triples

// Everything an end-to-end run needs, built once per test program.
struct Data {
  std::vector<TypeRecord> types;
  std::vector<RadialRecord> radials;
  std::vector<Row> rows;  // valid rows over both pentagons and many families
};
const Data& data();

}  // namespace sifter_test
