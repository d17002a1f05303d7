/*
 * Reads and validates the inner-type metadata and supplies the shared geometry helpers. read_types
 * reads a count and then 135 records through read_record. Each record is checked in stages:
 * header, points, forced events, signed actions, patterns with adjacency, then each action's
 * pattern_map and the collinearity of the points. A single PairLines table numbers the 21 label
 * pairs for both pair_line_index and pattern_image. require turns every failed condition into a
 * runtime_error.
 */
#include "pentagon/types.hpp"

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace rq47h5 {

void require(bool condition, const char* message) {
  if (!condition) throw std::runtime_error(message);
}

namespace {

struct PairLines {
  std::array<std::array<int, INNER_POINTS>, INNER_POINTS> index{};
  // Pairs are numbered in lexicographic order: (0,1)→0, (0,6)→5, (1,2)→6 and (5,6)→20. The
  // diagonal entries stay 0.
  PairLines() {
    int next = 0;
    for (int a = 0; a < INNER_POINTS; ++a)
      for (int b = a + 1; b < INNER_POINTS; ++b) {
        index[a][b] = next;
        index[b][a] = next;
        ++next;
      }
  }
};

// pair_line_index reads this table directly, so callers must pass labels from 0 to 6.
const PairLines PAIR_LINE_TABLE;

// Reads one integer into a fresh zero: a failed read leaves 0 behind (or the
// clamped value the extraction stores), which the callers' checks then reject.
std::int32_t next_int(std::istream& in) {
  std::int32_t value = 0;
  in >> value;
  return value;
}

InnerType read_record(std::istream& in, std::int32_t position) {
  InnerType type;
  type.family = next_int(in);
  type.hull_size = next_int(in);
  const std::int32_t forced_count = next_int(in);
  const std::int32_t action_count = next_int(in);
  const std::int32_t pattern_count = next_int(in);
  // The stream state is tested only after all five header integers are read. The family must equal
  // its position, so records must appear as 0 to 134 in order.
  require(static_cast<bool>(in) && type.family == position && type.hull_size >= 3 &&
              type.hull_size <= 7 && forced_count >= 0 && action_count >= 1 && pattern_count >= 1 &&
              pattern_count <= MAX_PATTERNS,
          "Bad metadata type header");

  // The coordinates are not range-checked here; the only geometric check is the collinearity test
  // at the end.
  for (Point& p : type.points) {
    p.x = next_int(in);
    p.y = next_int(in);
  }

  for (std::int32_t e = 0; e < forced_count; ++e) {
    ForcedEvent event;
    event.line_u = next_int(in);
    event.line_v = next_int(in);
    event.orientation = next_int(in);
    require(event.line_u >= 0 && event.line_u < PAIR_LINES && event.line_v >= 0 &&
                event.line_v < PAIR_LINES && event.line_u != event.line_v &&
                (event.orientation == 1 || event.orientation == -1),
            "Invalid forced event order");
    type.forced.push_back(event);
  }

  for (std::int32_t a = 0; a < action_count; ++a) {
    SignedAction action;
    action.sign = next_int(in);
    std::array<bool, INNER_POINTS> seen{};
    // The seen array rejects a repeated label. With seven entries, each in the range 0 to 6, perm
    // must therefore be a permutation of the labels.
    for (std::int32_t& label : action.perm) {
      label = next_int(in);
      require(label >= 0 && label < INNER_POINTS && !seen[label], "Invalid inner permutation");
      seen[label] = true;
    }
    require((action.sign == 1 || action.sign == -1) &&
                std::all_of(seen.begin(), seen.end(), [](bool s) { return s; }),
            "Invalid signed action");
    type.actions.push_back(std::move(action));
  }

  type.adjacency.resize(pattern_count);
  type.adjacent.resize(pattern_count);
  for (std::int32_t t = 0; t < pattern_count; ++t) {
    const std::int32_t value = next_int(in);
    const std::int32_t length = next_int(in);
    require(value >= 0 && value <= MAX_SIDE_PATTERN && length >= 0 && length <= pattern_count,
            "Invalid pattern metadata");
    require(t == 0 || type.patterns.back() < value, "Patterns must be strictly ordered");
    type.patterns.push_back(value);
    for (std::int32_t n = 0; n < length; ++n) {
      const std::int32_t neighbour = next_int(in);
      require(neighbour >= 0 && neighbour < pattern_count, "Invalid adjacent pattern ID");
      require(type.adjacency[t].empty() || type.adjacency[t].back() < neighbour,
              "Adjacency lists must be strictly ordered");
      type.adjacency[t].push_back(neighbour);
      // The bit rows hold 512 bits in 8 words. Neighbour 70 sets bit 6 of word 1.
      type.adjacent[t][neighbour / 64] |= std::uint64_t{1} << (neighbour % 64);
    }
  }
  require(static_cast<bool>(in), "Truncated metadata");

  // The patterns are strictly increasing, so the sorted list is the catalogue.
  for (SignedAction& action : type.actions) {
    action.pattern_map.reserve(type.patterns.size());
    for (const std::int32_t value : type.patterns) {
      // pattern_map[k] becomes the catalogue index of the image of patterns[k]. Any image that is
      // missing from the catalogue rejects the whole type.
      const std::int32_t image = pattern_image(value, action.sign, action.perm);
      const auto found = std::lower_bound(type.patterns.begin(), type.patterns.end(), image);
      require(found != type.patterns.end() && *found == image,
              "Signed action does not preserve pattern catalogue");
      action.pattern_map.push_back(static_cast<std::int32_t>(found - type.patterns.begin()));
    }
  }

  // All 35 triples of inner points must have a nonzero orientation, which means no three points
  // are collinear.
  for (int i = 0; i < INNER_POINTS; ++i)
    for (int j = i + 1; j < INNER_POINTS; ++j)
      for (int k = j + 1; k < INNER_POINTS; ++k)
        require(orientation_sign(type.points[i], type.points[j], type.points[k]) != 0,
                "Zero inner determinant");
  return type;
}

}  // namespace

int pair_line_index(int a, int b) { return PAIR_LINE_TABLE.index[a][b]; }

int orientation_sign(Point a, Point b, Point c) {
  // Differences of 32-bit values need 33 bits and their products 66, hence 128-bit.
  const __int128 bx = std::int64_t{b.x} - a.x, by = std::int64_t{b.y} - a.y;
  const __int128 cx = std::int64_t{c.x} - a.x, cy = std::int64_t{c.y} - a.y;
  const __int128 d = bx * cy - cx * by;
  return (d > 0) - (d < 0);
}

// For each pair a<b, the bit of line (perm[a], perm[b]) is read from value. It is flipped when
// perm reverses the pair's order, flipped again when sign is -1, and stored at line (a,b). For
// example, the identity perm with sign -1 maps value 0 to 2097151.
std::int32_t pattern_image(std::int32_t value, std::int32_t sign,
                           const std::array<std::int32_t, INNER_POINTS>& perm) {
  std::int32_t image = 0;
  for (int a = 0; a < INNER_POINTS; ++a)
    for (int b = a + 1; b < INNER_POINTS; ++b) {
      const int pa = perm[a], pb = perm[b];
      int bit = (value >> PAIR_LINE_TABLE.index[pa][pb]) & 1;
      bit ^= pa > pb ? 1 : 0;
      bit ^= sign == -1 ? 1 : 0;
      image |= bit << PAIR_LINE_TABLE.index[a][b];
    }
  return image;
}

std::vector<InnerType> read_types(const std::string& path) {
  std::ifstream in(path);
  const std::int32_t count = next_int(in);
  // The count must be exactly TYPE_COUNT, so a file with fewer or more types fails before any
  // record is read.
  require(static_cast<bool>(in) && count == TYPE_COUNT, "Expected all135 inner types");
  std::vector<InnerType> types;
  types.reserve(TYPE_COUNT);
  for (std::int32_t i = 0; i < TYPE_COUNT; ++i) types.push_back(read_record(in, i));
  std::string extra;
  // A successful read of any further token after the last record rejects the file.
  require(!(in >> extra), "Trailing metadata tokens");
  return types;
}

}  // namespace rq47h5
