#include "hexagon/frame_generator.hpp"

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace rq47h6 {

namespace {

[[noreturn]] void fail(const char* message) { throw std::runtime_error(message); }

// Formatted extraction into a value that reads as 0 when the stream has
// already failed, so that a damaged file never leaves a value unset.
int32_t next(std::istream& in) {
  int32_t value = 0;
  in >> value;
  return value;
}

constexpr std::array<std::array<int8_t, 6>, 6> make_pair_lines() {
  std::array<std::array<int8_t, 6>, 6> table{};
  int k = 0;
  for (int a = 0; a < 6; ++a) {
    table[a][a] = -1;
    for (int b = a + 1; b < 6; ++b) {
      table[a][b] = static_cast<int8_t>(k);
      table[b][a] = static_cast<int8_t>(k);
      ++k;
    }
  }
  return table;
}
constexpr auto PAIR_LINE_TABLE = make_pair_lines();

}  // namespace

int pair_line(int a, int b) { return PAIR_LINE_TABLE[a][b]; }

unsigned __int128 pack_frame(const int32_t* p) {
  unsigned __int128 value = 0;
  for (int i = 0; i < 6; ++i) value = (value << 15) | static_cast<uint32_t>(p[i]);
  return value;
}

// ---------------------------------------------------------------------------
// Metadata

void validate_type(const Type& type) {
  const size_t count = type.patterns.size();
  if (count > static_cast<size_t>(MAX_PATTERNS)) fail("Pattern bound exceeded");
  for (const Point& point : type.points) {
    if (point.x < -MAX_COORDINATE || point.x > MAX_COORDINATE || point.y < -MAX_COORDINATE ||
        point.y > MAX_COORDINATE)
      fail("Coordinate out of range");
  }
  for (const Forced& forced : type.forced) {
    if (forced.line_u < 0 || forced.line_u >= PAIR_LINES || forced.line_v < 0 ||
        forced.line_v >= PAIR_LINES)
      fail("Forced record pair-line index out of range");
  }
  for (const Action& action : type.actions) {
    if (action.sign != 1 && action.sign != -1) fail("Action sign is not +1 or -1");
    unsigned seen = 0;
    for (int32_t label : action.perm) {
      if (label < 0 || label > 5 || (seen >> label & 1u)) fail("Action perm is not a permutation");
      seen |= 1u << label;
    }
  }
  for (size_t j = 0; j < count; ++j) {
    if (type.patterns[j] < 0 || type.patterns[j] > 32767) fail("Side pattern out of range");
    if (j > 0 && type.patterns[j] <= type.patterns[j - 1])
      fail("Side patterns not strictly increasing");
  }
  if (type.adjacency.size() != count) fail("Adjacency list count differs from pattern count");
  for (size_t i = 0; i < count; ++i) {
    const auto& list = type.adjacency[i];
    for (size_t k = 0; k < list.size(); ++k) {
      if (list[k] < 0 || static_cast<size_t>(list[k]) >= count)
        fail("Adjacency index out of range");
      if (k > 0 && list[k] <= list[k - 1]) fail("Adjacency list not strictly increasing");
    }
  }
  for (size_t i = 0; i < static_cast<size_t>(MAX_PATTERNS); ++i) {
    for (size_t j = 0; j < static_cast<size_t>(MAX_PATTERNS); ++j) {
      bool listed =
          i < count && std::binary_search(type.adjacency[i].begin(), type.adjacency[i].end(),
                                          static_cast<int32_t>(j));
      if (type.adjacent[i][j] != (listed ? 1 : 0))
        fail("Adjacency matrix differs from adjacency lists");
    }
  }
}

SelectedType read_metadata(uint32_t family, const std::string& path) {
  std::ifstream in(path);
  int32_t header = next(in);
  if (!in || header != 16) fail("Bad metadata header");

  for (int record = 0; record < 16; ++record) {
    SelectedType selected;
    Type& type = selected.type;
    type.family = next(in);
    type.label = next(in);
    const int32_t forced_count = next(in);
    const int32_t action_count = next(in);
    const int32_t pattern_count = next(in);
    if (pattern_count > MAX_PATTERNS) fail("Pattern bound exceeded");
    // Once the stream has failed every later read of the record fails too, so
    // the record is truncated whatever else it holds.
    if (!in) fail("Truncated metadata");
    if (forced_count < 0 || action_count < 0 || pattern_count < 0)
      fail("Negative count in metadata");

    for (Point& point : type.points) {
      point.x = next(in);
      point.y = next(in);
    }
    for (int32_t f = 0; f < forced_count && in; ++f) {
      Forced forced;
      forced.line_u = next(in);
      forced.line_v = next(in);
      forced.orientation = next(in);
      type.forced.push_back(forced);
    }
    for (int32_t a = 0; a < action_count && in; ++a) {
      Action action;
      action.sign = next(in);
      for (int32_t& label : action.perm) label = next(in);
      type.actions.push_back(std::move(action));
    }
    type.patterns.assign(pattern_count, 0);
    type.adjacency.assign(pattern_count, {});
    for (int32_t j = 0; j < pattern_count && in; ++j) {
      type.patterns[j] = next(in);
      const int32_t degree = next(in);
      if (in && (degree < 0 || degree > pattern_count))
        fail("Out-degree outside 0 to the pattern count");
      for (int32_t k = 0; k < degree && in; ++k) {
        const int32_t neighbour = next(in);
        type.adjacency[j].push_back(neighbour);
        if (neighbour >= 0 && neighbour < pattern_count) type.adjacent[j][neighbour] = 1;
      }
    }
    if (!in) fail("Truncated metadata");
    if (static_cast<uint32_t>(type.family) != family) continue;

    in.close();
    validate_type(type);
    static constexpr int TRIPLES[INNER_TRIPLES][3] = {
        {0, 1, 2}, {0, 1, 3}, {0, 1, 4}, {0, 1, 5}, {0, 2, 3}, {0, 2, 4}, {0, 2, 5},
        {0, 3, 4}, {0, 3, 5}, {0, 4, 5}, {1, 2, 3}, {1, 2, 4}, {1, 2, 5}, {1, 3, 4},
        {1, 3, 5}, {1, 4, 5}, {2, 3, 4}, {2, 3, 5}, {2, 4, 5}, {3, 4, 5}};
    for (int t = 0; t < INNER_TRIPLES; ++t) {
      const Point& pi = type.points[TRIPLES[t][0]];
      const Point& pj = type.points[TRIPLES[t][1]];
      const Point& pk = type.points[TRIPLES[t][2]];
      const int64_t det = (int64_t{pj.x} - pi.x) * (int64_t{pk.y} - pi.y) -
                          (int64_t{pk.x} - pi.x) * (int64_t{pj.y} - pi.y);
      if (det == 0) fail("Collinear representative");
      selected.inner_signs[t] = det > 0 ? 1 : -1;
    }
    return selected;
  }
  fail("Unknown inner type");
}

// ---------------------------------------------------------------------------
// Face guard
//
// A frame's outer points cut each fixed inner face of the dual arrangement;
// the bound tables turn "which vertex pairs are told apart" into a lower
// bound on the size of a cell, once for every possible mask.

namespace {

int vertex_pair_bit(int n, int i, int k) {
  int index = 0;
  for (int a = 0; a < i; ++a) index += n - 1 - a;
  return index + (k - i - 1);
}

}  // namespace

int32_t HexagonFaceGuard::bound_of_mask(int n, uint32_t mask) {
  int32_t best = 0;
  for (int i = 0; i < n; ++i) {
    unsigned set = 1u << i;
    for (int k = 0; k < n; ++k) {
      if (k == i) continue;
      const int bit = k < i ? vertex_pair_bit(n, k, i) : vertex_pair_bit(n, i, k);
      if (!(mask >> bit & 1u)) set |= 1u << k;
    }
    int size = 0;
    int runs = 0;
    for (int k = 0; k < n; ++k) {
      if (!(set >> k & 1u)) continue;
      ++size;
      if (!(set >> ((k + 1) % n) & 1u)) ++runs;
    }
    best = std::max(best, size + 2 * runs);
  }
  return best;
}

uint16_t HexagonFaceGuard::face_mask(const std::vector<int32_t>& vertices, int32_t y) {
  const int n = static_cast<int>(vertices.size());
  uint16_t mask = 0;
  for (int i = 0; i < n; ++i) {
    const int off_i = ((y >> (vertices[i] / 2)) & 1) ^ (vertices[i] & 1);
    for (int k = i + 1; k < n; ++k) {
      const int off_k = ((y >> (vertices[k] / 2)) & 1) ^ (vertices[k] & 1);
      if (off_i ^ off_k) mask |= static_cast<uint16_t>(1u << vertex_pair_bit(n, i, k));
    }
  }
  return mask;
}

HexagonFaceGuard::HexagonFaceGuard(int32_t family, const std::vector<int32_t>& patterns,
                                   const std::string& path) {
  faces.clear();
  bound5.fill(0);
  bound6.fill(0);

  std::ifstream in(path);
  const int32_t header = next(in);
  if (!in || header != 16) fail("Missing hexagon face guard data");
  for (int block = 0; block < 16; ++block) {
    const int32_t type_number = next(in);
    const int32_t face_count = next(in);
    // A failed read gives length 0, so a huge count cannot loop past the end.
    for (int32_t f = 0; f < face_count; ++f) {
      Face face;
      face.face_id = next(in);
      face.length = next(in);
      if (face.length != 5 && face.length != 6) fail("Bad fixed inner face length");
      for (int32_t v = 0; v < face.length; ++v) {
        const int32_t code = next(in);
        if (code < 0 || code >= CROSSING_CODES) fail("Bad fixed inner vertex");
        face.vertices.push_back(code);
      }
      if (type_number == family) faces.push_back(std::move(face));
    }
  }
  if (in.fail() || faces.empty()) fail("Missing inner type in face guard data");

  // The tables depend on nothing read here; they are computed once per process.
  struct Tables {
    std::array<uint8_t, 1024> bound5{};
    std::array<uint8_t, 32768> bound6{};
    Tables() {
      for (uint32_t mask = 0; mask < bound5.size(); ++mask)
        bound5[mask] = static_cast<uint8_t>(bound_of_mask(5, mask));
      for (uint32_t mask = 0; mask < bound6.size(); ++mask)
        bound6[mask] = static_cast<uint8_t>(bound_of_mask(6, mask));
    }
  };
  static const Tables tables;
  bound5 = tables.bound5;
  bound6 = tables.bound6;
  for (Face& face : faces) {
    for (int32_t pattern : patterns) face.masks.push_back(face_mask(face.vertices, pattern));
  }
}

int32_t HexagonFaceGuard::face_bound(const int32_t* pattern_indices, int count) const {
  int32_t best = 0;
  for (const Face& face : faces) {
    uint32_t mask = 0;
    for (int i = 0; i < count; ++i) mask |= face.masks[pattern_indices[i]];
    best = std::max<int32_t>(best, face.length == 5 ? bound5[mask] : bound6[mask]);
  }
  return best;
}

// ---------------------------------------------------------------------------
// Compositions of six into n parts, in increasing lexicographic order of
// their parts, with the cycle position of every slot and the profile code.

namespace {

struct Composition {
  std::array<int8_t, 6> slot{};           // cycle position of each of the six slots
  std::array<int8_t, 6> reversed_slot{};  // the same, last slot first
  int32_t parts_sum = 0;
  int32_t profile = 0;
  int32_t profile_index = 0;  // position of the profile code in PROFILE_CODES
};

struct CompositionTable {
  std::array<std::array<Composition, 10>, 7> list{};
  std::array<int, 7> count{};

  CompositionTable() {
    for (int n = 2; n <= 5; ++n) {
      std::array<int, 6> parts{};
      add(n, 0, 6, parts);
    }
  }

  void add(int n, int position, int remaining, std::array<int, 6>& parts) {
    if (position == n - 1) {
      parts[position] = remaining;
      Composition composition;
      int slot = 0;
      for (int i = 0; i < n; ++i) {
        for (int r = 0; r < parts[i] && slot < 6; ++r)
          composition.slot[slot++] = static_cast<int8_t>(i);
        composition.parts_sum += parts[i];
      }
      for (int k = 0; k < 6; ++k) composition.reversed_slot[k] = composition.slot[5 - k];
      std::array<int, 6> sorted = parts;
      std::sort(sorted.begin(), sorted.begin() + n, std::greater<int>());
      for (int i = 0; i < n; ++i) composition.profile = composition.profile * 10 + sorted[i];
      composition.profile_index = static_cast<int32_t>(
          std::find(PROFILE_CODES.begin(), PROFILE_CODES.end(), composition.profile) -
          PROFILE_CODES.begin());
      list[n][count[n]++] = composition;
      return;
    }
    for (int k = 1; k <= remaining - (n - 1 - position); ++k) {
      parts[position] = k;
      add(n, position + 1, remaining - k, parts);
    }
  }
};

const CompositionTable& compositions() {
  static const CompositionTable table;
  return table;
}

constexpr unsigned __int128 ALL_ONES = ~static_cast<unsigned __int128>(0);

}  // namespace

// ---------------------------------------------------------------------------
// Direct: run preparation

Direct::Direct(Type& type_, uint64_t step_limit_, double time_limit_seconds,
               std::chrono::steady_clock::time_point budget_mark_,
               const std::string& face_guard_path)
    : type(type_),
      step_limit(step_limit_),
      time_limit(time_limit_seconds),
      budget_mark(budget_mark_),
      guard(type_.family, type_.patterns, face_guard_path) {
  max_cycle_length = 6;
  for (auto& row : crossing) row.fill(0);
  for (auto& row : implied) row.fill(0);
  orbit_min.fill(0);
  profile_tally_.clear();
  profile_counts_.fill(0);
  cycle_counts_.fill(0);
  prepare_run();
}

void Direct::prepare_run() {
  validate_type(type);
  // Canonical forms are least images over the action list; without the
  // identity a frame could be replaced by a value that is none of its images.
  bool has_identity = false;
  for (const Action& action : type.actions) {
    if (action.sign == 1 && action.perm == std::array<int32_t, 6>{0, 1, 2, 3, 4, 5})
      has_identity = true;
  }
  if (!has_identity) fail("Inner type lacks the identity action");

  const int32_t count = static_cast<int32_t>(type.patterns.size());
  std::vector<int32_t> index(32768, -1);
  for (int32_t j = 0; j < count; ++j) index[type.patterns[j]] = j;

  for (Action& action : type.actions) {
    action.pattern_map.clear();
    for (int32_t j = 0; j < count; ++j) {
      const int32_t p = type.patterns[j];
      int32_t q = 0;
      for (int a = 0; a < 6; ++a) {
        for (int b = a + 1; b < 6; ++b) {
          const int32_t a2 = action.perm[a];
          const int32_t b2 = action.perm[b];
          int bit = (p >> pair_line(a2, b2)) & 1;
          bit ^= b2 < a2 ? 1 : 0;
          bit ^= action.sign < 0 ? 1 : 0;
          q |= bit << pair_line(a, b);
        }
      }
      if (index[q] < 0) fail("Pattern family not closed under inner action");
      action.pattern_map.push_back(index[q]);
    }
    const auto& m = action.pattern_map;
    for (int32_t i = 0; i < count; ++i) {
      for (int32_t j = 0; j < count; ++j) {
        const uint8_t image =
            action.sign > 0 ? type.adjacent[m[i]][m[j]] : type.adjacent[m[j]][m[i]];
        if (type.adjacent[i][j] != image) fail("Directed edge relation not symmetry-invariant");
      }
    }
  }

  for (int32_t j = 0; j < count; ++j) {
    orbit_min[j] = j;
    for (const Action& action : type.actions)
      orbit_min[j] = std::min(orbit_min[j], action.pattern_map[j]);
    for (int32_t i = 0; i < count; ++i) {
      const int32_t pj = type.patterns[j];
      const int32_t differ = pj ^ type.patterns[i];
      uint32_t set = 0;
      for (int line = 0; line < PAIR_LINES; ++line) {
        if (differ >> line & 1) set |= 1u << (2 * line + (pj >> line & 1));
      }
      crossing[j][i] = set;
    }
  }

  pattern_count_ = count;
  for (int32_t i = 0; i < count; ++i) {
    pattern_value_[i] = type.patterns[i];
    degree_[i] = static_cast<int32_t>(type.adjacency[i].size());
    neighbour_set_[i] = 0;
    for (int32_t k = 0; k < degree_[i]; ++k) {
      neighbours_[i][k] = static_cast<int8_t>(type.adjacency[i][k]);
      neighbour_set_[i] |= static_cast<unsigned __int128>(1) << type.adjacency[i][k];
    }
  }
  maps_.assign(type.actions.size(), {});
  image_value_.assign(type.actions.size(), {});
  signs_.assign(type.actions.size(), 0);
  moving_.clear();
  for (size_t a = 0; a < type.actions.size(); ++a) {
    signs_[a] = type.actions[a].sign;
    bool fixes_every_pattern = true;
    for (int32_t j = 0; j < count; ++j) {
      maps_[a][j] = static_cast<int8_t>(type.actions[a].pattern_map[j]);
      image_value_[a][j] = type.patterns[type.actions[a].pattern_map[j]];
      if (type.actions[a].pattern_map[j] != j) fixes_every_pattern = false;
    }
    if (!fixes_every_pattern || signs_[a] <= 0) moving_.push_back(static_cast<int32_t>(a));
  }
  onto_root_.assign(moving_.size(), 0);
  least_actions_.assign(type.actions.size(), 0);
  least_images_.assign(type.actions.size(), {});

  static constexpr uint8_t NO_FACE[1] = {0};
  face_count_ = static_cast<int32_t>(guard.faces.size());
  face_words_ = (std::min(face_count_, FAST_FACES) + 3) / 4;
  for (auto& words : face_masks_) words.fill(0);
  face_table_.fill(NO_FACE);
  for (int32_t f = 0; f < face_count_ && f < FAST_FACES; ++f) {
    const HexagonFaceGuard::Face& face = guard.faces[f];
    face_table_[f] = face.length == 5 ? guard.bound5.data() : guard.bound6.data();
    for (int32_t j = 0; j < count; ++j)
      face_masks_[f / 4][j] |= uint64_t{face.masks[j]} << (16 * (f % 4));
  }
}

// Crossing orders for walks that start at root r. The first crossing of each
// pair-line leaves the root's side, the second comes back; every forced record
// fixes how the crossings of its two lines interleave, seen from this root.
bool Direct::prepare_root(int32_t r) {
  precedence.fill(0);
  const int32_t s = type.patterns[r];
  for (int line = 0; line < PAIR_LINES; ++line) {
    const int leave = 2 * line + (s >> line & 1);
    precedence[leave ^ 1] |= 1u << leave;
  }
  for (const Forced& forced : type.forced) {
    const int u = forced.line_u;
    const int v = forced.line_v;
    int orientation = forced.orientation > 0 ? 1 : (forced.orientation < 0 ? -1 : 0);
    if (s >> u & 1) orientation = -orientation;
    if (s >> v & 1) orientation = -orientation;
    const int leave_u = 2 * u + (s >> u & 1);
    const int leave_v = 2 * v + (s >> v & 1);
    const int back_u = leave_u ^ 1;
    const int back_v = leave_v ^ 1;
    if (orientation > 0) {
      precedence[leave_v] |= 1u << leave_u;
      precedence[back_u] |= 1u << leave_v;
      precedence[back_v] |= 1u << back_u;
    } else {
      precedence[leave_u] |= 1u << leave_v;
      precedence[back_v] |= 1u << leave_u;
      precedence[back_u] |= 1u << back_v;
    }
  }
  for (int c = 0; c < CROSSING_CODES; ++c) {
    for (int x = 0; x < CROSSING_CODES; ++x) {
      if (precedence[x] >> c & 1u) precedence[x] |= precedence[c];
    }
  }
  for (int c = 0; c < CROSSING_CODES; ++c) {
    if (precedence[c] >> c & 1u) return false;
  }
  // Codes of one step impose no order on each other.
  for (int32_t i = 0; i < pattern_count_; ++i) {
    for (int32_t k = 0; k < degree_[i]; ++k) {
      const int32_t j = neighbours_[i][k];
      const uint32_t step = crossing[i][j];
      uint32_t before = 0;
      for (uint32_t rest = step; rest != 0; rest &= rest - 1)
        before |= precedence[__builtin_ctz(rest)];
      implied[i][j] = before & ~step;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// Direct: the search

void Direct::set_sink(FrameSink sink) {
  sink_ = std::move(sink);
  passed_over_.fill(false);
  pass_counter_ = nullptr;
  pass_limit_ = 0;
}

void Direct::set_sink(FrameSink sink, SinkSelection selection) {
  set_sink(std::move(sink));
  if (selection.counter == nullptr) return;
  for (size_t i = 0; i < PROFILE_CODES.size(); ++i)
    passed_over_[i] = static_cast<uint32_t>(PROFILE_CODES[i]) != selection.profile;
  pass_counter_ = selection.counter;
  pass_limit_ = selection.limit;
}

bool Direct::stopped() const { return stopped_; }
uint64_t Direct::steps() const { return steps_; }
namespace {

const std::map<int32_t, uint64_t>& synced(
    std::map<int32_t, uint64_t>& tally, const std::array<uint64_t, PROFILE_CODES.size()>& counts) {
  for (size_t i = 0; i < counts.size(); ++i) {
    if (counts[i] != 0) tally[PROFILE_CODES[i]] = counts[i];
  }
  return tally;
}

}  // namespace

const std::map<int32_t, uint64_t>& Direct::profile_tally() const {
  return synced(profile_tally_, profile_counts_);
}
const std::map<int32_t, uint64_t>& Direct::cycle_tally() const {
  return synced(cycle_tally_, cycle_counts_);
}

uint64_t Direct::tally(int32_t profile) const {
  const auto it = std::find(PROFILE_CODES.begin(), PROFILE_CODES.end(), profile);
  return it == PROFILE_CODES.end() ? 0 : profile_counts_[it - PROFILE_CODES.begin()];
}

bool Direct::take_step() {
  ++steps_;
  if (steps_ > step_limit) {
    stopped_ = true;
    return false;
  }
  if ((steps_ & 4095) == 0) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now() - budget_mark);
    if (static_cast<double>(elapsed.count()) / 1e9 > time_limit) {
      stopped_ = true;
      return false;
    }
  }
  return true;
}

void Direct::run() {
  for (int32_t r = 0; r < pattern_count_; ++r) {
    if (stopped_) break;
    // Some action maps r below itself: no canonical cycle starts here.
    if (orbit_min[r] != r) continue;
    if (!prepare_root(r)) continue;
    root = r;
    cycle[0] = r;
    prepare_root_masks(r);
    visit_dag(1, static_cast<unsigned __int128>(1) << r, 0);
  }
}

void Direct::prepare_root_masks(int32_t r) {
  allowed_ = 0;
  below_root_ = 0;
  onto_root_any_ = 0;
  for (int32_t j = 0; j < pattern_count_; ++j) {
    const unsigned __int128 bit = static_cast<unsigned __int128>(1) << j;
    if (orbit_min[j] < r)
      below_root_ |= bit;
    else if (j > r)
      allowed_ |= bit;
  }
  for (size_t k = 0; k < moving_.size(); ++k) {
    const int8_t* m = maps_[moving_[k]].data();
    onto_root_[k] = 0;
    for (int32_t j = 0; j < pattern_count_; ++j) {
      if (m[j] == r) onto_root_[k] |= static_cast<unsigned __int128>(1) << j;
    }
    onto_root_any_ |= onto_root_[k];
  }
}

// Searches below the path the root loop and the recursion built: cycle[0] is
// the root and `visited` holds exactly the path's pattern indices. Each depth
// has its own instance of the node, so that the loops over the path unroll.
void Direct::visit_dag(int32_t d, unsigned __int128 visited, uint32_t crossed) {
  switch (d) {
    case 1:
      return visit_dag_at<1>(visited, crossed);
    case 2:
      return visit_dag_at<2>(visited, crossed);
    case 3:
      return visit_dag_at<3>(visited, crossed);
    case 4:
      return visit_dag_at<4>(visited, crossed);
    case 5:
      return visit_dag_at<5>(visited, crossed);
    case 6:
      return visit_dag_at<6>(visited, crossed);
    default:
      break;
  }
  // A node of any depth takes its step before its depth is checked.
  if (stopped_) return;
  if (!take_step()) return;
  fail("Invalid partial pattern cycle length");
}

template <int D>
void Direct::visit_dag_at(unsigned __int128 visited, uint32_t crossed) {
  static_assert(D >= 1 && D <= 6);
  constexpr int32_t d = D;
  if (stopped_) return;
  if (!take_step()) return;
  if (path_is_pruned(d, visited)) return;

  const int32_t c = cycle[d - 1];
  if constexpr (d >= 2) {
    // Closing needs no implied test: R and the last step cover all codes
    // between them, so everything the step requires is already crossed.
    const uint32_t closing = crossing[c][root];
    if ((closing & crossed) == 0 && (closing | crossed) == ALL_CROSSINGS &&
        type.adjacent[c][root]) {
      if (d < 2 || d > 6) fail("Invalid closed pattern cycle length");
      if (cycle_is_canonical(d, visited)) count_frames(d, cycle_face_bound(d));
    }
  }
  if constexpr (d == 6) {
    return;
  } else {
    if ((d == 1 && max_cycle_length <= 1) || (d >= 2 && d >= max_cycle_length)) return;

    // The adjacency list in its order (increasing indices), less the patterns at
    // or below the root, those whose orbit starts below it and those on the path.
    const unsigned __int128 open = neighbour_set_[c] & allowed_ & ~visited;
    const uint64_t words[2] = {static_cast<uint64_t>(open), static_cast<uint64_t>(open >> 64)};
    const uint32_t* steps = crossing[c].data();
    const uint32_t* before = implied[c].data();
    for (int w = 0; w < 2; ++w) {
      for (uint64_t rest = words[w]; rest != 0; rest &= rest - 1) {
        const int32_t u = 64 * w + __builtin_ctzll(rest);
        const uint32_t step = steps[u];
        if ((step & crossed) != 0 || (before[u] & ~crossed) != 0) continue;
        cycle[d] = u;
        visit_dag_at<D + 1>(visited | (static_cast<unsigned __int128>(1) << u), crossed | step);
        if (stopped_) return;
      }
    }
  }
}

// An image of the path that starts below the root, or at the root with a
// smaller continuation, rules out every cycle through this path. Only an
// action that maps some path pattern onto the root can give either, once no
// path pattern has its orbit start below the root.
inline bool Direct::path_is_pruned(int32_t d, unsigned __int128 visited) const {
  if ((visited & below_root_) != 0) return true;  // the extension filter keeps these out
  if ((visited & onto_root_any_) == 0) return false;
  return path_is_pruned_by_action(d, visited);
}

bool Direct::path_is_pruned_by_action(int32_t d, unsigned __int128 visited) const {
  for (size_t k = 0; k < moving_.size(); ++k) {
    if ((visited & onto_root_[k]) == 0) continue;
    const int8_t* m = maps_[moving_[k]].data();
    const int s = signs_[moving_[k]];
    for (int i = 0; i < d; ++i) {
      const int x = m[cycle[i]];
      if (x < root) return true;
      if (x != root) continue;
      const int e = s <= 0 ? i + 1 : d - i;
      for (int t = 1; t < e; ++t) {
        const int y = m[cycle[i + s * t]];
        if (y < cycle[t]) return true;
        if (y > cycle[t]) break;
      }
    }
  }
  return false;
}

// Every image of the closed cycle is at least the root (the path was not
// pruned), so an action that maps no cycle pattern onto the root starts its
// least rotation above the root and passes; so does the identity.
inline bool Direct::cycle_is_canonical(int32_t n, unsigned __int128 visited) const {
  if ((visited & onto_root_any_) == 0) return true;
  return cycle_is_canonical_under_actions(n, visited);
}

bool Direct::cycle_is_canonical_under_actions(int32_t n, unsigned __int128 visited) const {
  for (size_t k = 0; k < moving_.size(); ++k) {
    if ((visited & onto_root_[k]) == 0) continue;
    const int8_t* m = maps_[moving_[k]].data();
    const int s = signs_[moving_[k]];
    int image[6];
    int g = 0;
    for (int i = 0; i < n; ++i) {
      image[i] = m[cycle[i]];
      if (image[i] < image[g]) g = i;
    }
    int at = g;
    for (int t = 0; t < n; ++t) {
      const int value = image[at];
      if (value < cycle[t]) return false;
      if (value > cycle[t]) break;
      at += s;
      if (at == n) at = 0;
      if (at < 0) at = n - 1;
    }
  }
  return true;
}

// guard.face_bound of cycle[0 … n−1]: one OR per pattern for four faces.
inline int32_t Direct::cycle_face_bound(int32_t n) const {
  if (face_count_ > FAST_FACES) return guard.face_bound(cycle.data(), n);
  int32_t best = 0;
  for (int32_t w = 0; w < face_words_; ++w) {
    const uint64_t* words = face_masks_[w].data();
    uint64_t masks = 0;
    for (int i = 0; i < n; ++i) masks |= words[cycle[i]];
    const uint8_t* const* table = face_table_.data() + 4 * w;
    best = std::max({best, int32_t{table[0][masks & 0xffffu]},
                     int32_t{table[1][masks >> 16 & 0xffffu]},
                     int32_t{table[2][masks >> 32 & 0xffffu]}, int32_t{table[3][masks >> 48]}});
  }
  return best;
}

inline void Direct::deliver(int32_t index, unsigned __int128 value, int32_t bound) {
  ++profile_counts_[index];
  if (passed_over_[index] && *pass_counter_ < pass_limit_) {
    ++*pass_counter_;
    return;
  }
  if (sink_) sink_(PROFILE_CODES[index], value, bound);
}

void Direct::count_frames(int32_t n, int32_t bound) {
  if (n < 2 || n > 6) fail("Invalid composition cycle length");
  constexpr int32_t SINGLES = PROFILE_CODES.size() - 1;  // 111111
  if (n == 6) {
    int32_t values[6];
    for (int k = 0; k < 6; ++k) values[k] = pattern_value_[cycle[k]];
    ++cycle_counts_[SINGLES];
    deliver(SINGLES, pack_frame(values), bound);
    return;
  }
  count_compositions(n, bound);
}

void Direct::count_compositions(int32_t n, int32_t bound) {
  // A least frame starts with the least image pattern of all, so only the
  // actions whose images of the cycle reach that pattern can give it. Every
  // composition holds every cycle pattern, so the choice holds for all of them.
  const size_t action_count = maps_.size();
  uint32_t least = 32768;
  int32_t least_count = 0;
  for (size_t a = 0; a < action_count; ++a) {
    const int32_t* image = image_value_[a].data();
    std::array<uint32_t, 6>& images = least_images_[least_count];
    uint32_t action_least = 32768;
    for (int k = 0; k < n; ++k) {
      images[k] = static_cast<uint32_t>(image[cycle[k]]);
      action_least = std::min(action_least, images[k]);
    }
    if (action_least > least) continue;
    if (action_least < least) {
      least = action_least;
      least_count = 0;
      least_images_[0] = images;
    }
    least_actions_[least_count++] = static_cast<int32_t>(a);
  }

  struct Entry {
    unsigned __int128 value;
    int32_t profile;
    int32_t index;
  };
  Entry entries[10];
  int entry_count = 0;
  const CompositionTable& table = compositions();
  for (int ci = 0; ci < table.count[n]; ++ci) {
    const Composition& composition = table.list[n][ci];
    if (composition.parts_sum != 6) fail("Composition does not sum to six");
    unsigned __int128 best = ALL_ONES;
    for (int32_t l = 0; l < least_count; ++l) {
      const uint32_t* images = least_images_[l].data();
      // The images in reading order (backwards for a reversing action), twice,
      // so that every start reads six consecutive entries.
      const int8_t* slot = signs_[least_actions_[l]] < 0 ? composition.reversed_slot.data()
                                                         : composition.slot.data();
      uint32_t q[12];
      for (int k = 0; k < 6; ++k) q[k] = q[k + 6] = images[slot[k]];
      // Only a start at the least pattern can give the least value.
      for (int j = 0; j < 6; ++j) {
        if (q[j] != least) continue;
        const unsigned __int128 value =
            static_cast<unsigned __int128>((uint64_t{q[j]} << 30) | (uint64_t{q[j + 1]} << 15) |
                                           q[j + 2])
                << 45 |
            ((uint64_t{q[j + 3]} << 30) | (uint64_t{q[j + 4]} << 15) | q[j + 5]);
        if (value < best) best = value;
      }
    }
    entries[entry_count++] = {best, composition.profile, composition.profile_index};
  }
  // At most ten entries: insertion sort by value. Ties need no order by
  // profile: equal values of different profiles fail below whichever comes first.
  for (int i = 1; i < entry_count; ++i) {
    const Entry entry = entries[i];
    int k = i;
    for (; k > 0 && entries[k - 1].value > entry.value; --k) entries[k] = entries[k - 1];
    entries[k] = entry;
  }
  int kept = 0;
  for (int i = 0; i < entry_count; ++i) {
    if (kept > 0 && entries[kept - 1].value == entries[i].value) {
      if (entries[kept - 1].profile != entries[i].profile) fail("Orbit profile disagreement");
      continue;
    }
    entries[kept++] = entries[i];
  }
  // One cycle count per profile that this cycle delivers.
  uint32_t counted = 0;
  for (int i = 0; i < kept; ++i) {
    const int32_t index = entries[i].index;
    if (counted >> index & 1u) continue;
    counted |= 1u << index;
    ++cycle_counts_[index];
  }
  for (int i = 0; i < kept; ++i) deliver(entries[i].index, entries[i].value, bound);
}

}  // namespace rq47h6
