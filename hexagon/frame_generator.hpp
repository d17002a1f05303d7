// The hexagon enumerator: the selected inner type read from the generator
// metadata, the run preparation, the face guard and the Direct search.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace rq47h6 {

inline constexpr int MAX_PATTERNS = 100;
inline constexpr int PAIR_LINES = 15;
inline constexpr int INNER_TRIPLES = 20;
inline constexpr int CROSSING_CODES = 30;
inline constexpr uint32_t ALL_CROSSINGS = 0x3fffffff;
inline constexpr int32_t MAX_COORDINATE = 1000000000;  // keeps every determinant inside 64 bits
inline constexpr const char* METADATA_PATH = "hexagon/metadata.txt";
inline constexpr const char* FACE_GUARD_PATH = "hexagon/face_guard_data.txt";

struct Forced {
  int32_t line_u = 0;
  int32_t line_v = 0;
  int32_t orientation = 0;
};

struct Action {
  int32_t sign = 0;
  std::array<int32_t, 6> perm{};
  std::vector<int32_t> pattern_map;  // filled by the run preparation
};

struct Point {
  int32_t x = 0;
  int32_t y = 0;
};

struct Type {
  int32_t family = 0;
  int32_t label = 0;
  std::array<Point, 6> points{};
  std::vector<Forced> forced;
  std::vector<Action> actions;
  std::vector<int32_t> patterns;
  std::vector<std::vector<int32_t>> adjacency;
  std::array<std::array<uint8_t, MAX_PATTERNS>, MAX_PATTERNS> adjacent{};
};

struct SelectedType {
  Type type;
  std::array<int32_t, INNER_TRIPLES> inner_signs{};
};

// Reads the metadata file and returns the first record whose family equals
// `family` (compared as 32-bit values) with its twenty inner signs.
SelectedType read_metadata(uint32_t family, const std::string& path = METADATA_PATH);

// Rejects a record whose values would index outside the enumerator's tables:
// pattern values, neighbour indices, line indices, signs, perms, coordinates,
// the order of patterns and adjacency lists, and `adjacent` against the lists.
void validate_type(const Type& type);

// Pair-line index of the inner labels a != b (in either order).
int pair_line(int a, int b);

// (profile code, packed frame, static face lower bound)
using FrameSink = std::function<void(int32_t, unsigned __int128, int32_t)>;

// For a sink that keeps the frames of one profile and numbers every frame by how
// many came before it: frames of the other profiles are only counted into
// `*counter` and not handed on, which spares nine indirect calls in ten. Once the
// counter has reached `limit`, every frame goes to the sink again, so that the
// sink sees (and can refuse) the frame that would pass it.
struct SinkSelection {
  uint32_t profile = 0;
  uint64_t* counter = nullptr;
  uint64_t limit = 0;
};

// p0·2^75 + p1·2^60 + … + p5 for six side patterns.
unsigned __int128 pack_frame(const int32_t* patterns);

// The fixed inner faces of the selected type and the per-cycle bound tables.
class HexagonFaceGuard {
 public:
  struct Face {
    int32_t face_id = 0;
    int32_t length = 0;
    std::vector<int32_t> vertices;
    std::vector<uint16_t> masks;  // one per pattern index of the selected type
  };

  // Reads the face guard file and builds both bound tables and the face masks.
  HexagonFaceGuard(int32_t family, const std::vector<int32_t>& patterns,
                   const std::string& path = FACE_GUARD_PATH);

  // Largest bound over the faces for the given distinct pattern indices.
  int32_t face_bound(const int32_t* pattern_indices, int count) const;

  // The bound rule for one mask of a face of n = 5 or 6 vertices.
  static int32_t bound_of_mask(int n, uint32_t mask);
  // Face mask of side pattern y for a face with the given vertex codes.
  static uint16_t face_mask(const std::vector<int32_t>& vertices, int32_t y);

  std::vector<Face> faces;
  std::array<uint8_t, 1024> bound5{};
  std::array<uint8_t, 32768> bound6{};
};

// The ten profile codes in reporting order.
inline constexpr std::array<int32_t, 10> PROFILE_CODES = {51,  42,   33,   411,   321,
                                                          222, 3111, 2211, 21111, 111111};

// The enumerator. The constructor sets the budget, builds the face guard and
// runs the run preparation (which fills every action's pattern_map of `type`).
// run() is the root loop; every frame of every profile reaches the sink.
class Direct {
 public:
  Direct(Type& type, uint64_t step_limit, double time_limit_seconds,
         std::chrono::steady_clock::time_point budget_mark,
         const std::string& face_guard_path = FACE_GUARD_PATH);

  void set_sink(FrameSink sink);
  // The sink sees the frames of selection.profile, and the others only past the
  // selection's limit; the others below it advance *selection.counter instead.
  void set_sink(FrameSink sink, SinkSelection selection);
  void run();

  bool stopped() const;
  uint64_t steps() const;
  // Frames delivered with this profile code (0 when it never occurred).
  uint64_t tally(int32_t profile) const;
  const std::map<int32_t, uint64_t>& profile_tally() const;
  // Canonical cycles that delivered at least one frame of each profile code.
  const std::map<int32_t, uint64_t>& cycle_tally() const;

  // Root preparation: builds the precedence table and `implied` for root r;
  // false when the root's forced crossing orders contradict each other.
  bool prepare_root(int32_t r);
  // Searches below the path cycle[0 … depth−1] that the root loop and the
  // search built: cycle[0] is `root` and `visited` holds the path's patterns.
  void visit_dag(int32_t depth, unsigned __int128 visited, uint32_t crossed);
  // Expands the canonical cycle cycle[0 … n−1] into frames and delivers them.
  void count_frames(int32_t n, int32_t bound);

  Type& type;
  uint64_t step_limit;
  double time_limit;
  std::chrono::steady_clock::time_point budget_mark;
  std::array<int32_t, 6> cycle{};
  int32_t root = 0;
  HexagonFaceGuard guard;
  int32_t max_cycle_length = 6;
  std::array<std::array<uint32_t, MAX_PATTERNS>, MAX_PATTERNS> crossing{};
  std::array<std::array<uint32_t, MAX_PATTERNS>, MAX_PATTERNS> implied{};
  std::array<int32_t, MAX_PATTERNS> orbit_min{};
  std::array<uint32_t, CROSSING_CODES> precedence{};  // of the current root

 private:
  void prepare_run();
  void prepare_root_masks(int32_t r);
  bool take_step();
  // visit_dag for a path of D patterns; visit_dag(D, …) lands here.
  template <int D>
  void visit_dag_at(unsigned __int128 visited, uint32_t crossed);
  bool path_is_pruned(int32_t d, unsigned __int128 visited) const;
  bool path_is_pruned_by_action(int32_t d, unsigned __int128 visited) const;
  bool cycle_is_canonical(int32_t n, unsigned __int128 visited) const;
  bool cycle_is_canonical_under_actions(int32_t n, unsigned __int128 visited) const;
  void count_compositions(int32_t n, int32_t bound);
  int32_t cycle_face_bound(int32_t n) const;
  // Tallies and hands on a frame of the profile PROFILE_CODES[index].
  void deliver(int32_t index, unsigned __int128 value, int32_t bound);

  uint64_t steps_ = 0;
  bool stopped_ = false;
  FrameSink sink_;
  // With a selection: per index of PROFILE_CODES, whether its frames are only
  // counted, and the counter and its limit.
  std::array<bool, PROFILE_CODES.size()> passed_over_{};
  uint64_t* pass_counter_ = nullptr;
  uint64_t pass_limit_ = 0;
  // The tallies count in fixed arrays indexed like PROFILE_CODES; the maps
  // are brought up to date when read, with entries for the nonzero counts.
  std::array<uint64_t, PROFILE_CODES.size()> profile_counts_{};
  std::array<uint64_t, PROFILE_CODES.size()> cycle_counts_{};
  mutable std::map<int32_t, uint64_t> profile_tally_;
  mutable std::map<int32_t, uint64_t> cycle_tally_;

  // Working copies of the type's lists as fixed arrays, for the hot loop.
  int32_t pattern_count_ = 0;
  std::array<int32_t, MAX_PATTERNS> pattern_value_{};
  std::array<int32_t, MAX_PATTERNS> degree_{};
  std::array<std::array<int8_t, MAX_PATTERNS>, MAX_PATTERNS> neighbours_{};
  std::array<unsigned __int128, MAX_PATTERNS> neighbour_set_{};  // adjacency[i] as a bit set
  std::vector<std::array<int8_t, MAX_PATTERNS>> maps_;           // pattern_map per action
  std::vector<std::array<int32_t, MAX_PATTERNS>> image_value_;   // image side pattern per action
  std::vector<int32_t> signs_;
  // Actions that can reject a path or a cycle: all but those that fix every
  // pattern and keep the orientation (the identity), which never do.
  std::vector<int32_t> moving_;
  // Face masks of every pattern, four faces of 16 bits to a word, so that a
  // cycle's bound is one OR per word and pattern; with more faces than
  // FAST_FACES the guard's own face_bound is used.
  static constexpr int32_t FAST_FACES = 8;
  int32_t face_count_ = 0;
  int32_t face_words_ = 0;
  std::array<std::array<uint64_t, MAX_PATTERNS>, FAST_FACES / 4> face_masks_{};
  // bound5 or bound6 of each face; a table whose only entry is 0 for the
  // places of missing faces, whose masks stay 0.
  std::array<const uint8_t*, FAST_FACES> face_table_{};

  // Per root, as bit sets of pattern indices: where an extension may go
  // (above the root, orbit minimum not below it), the patterns whose orbit
  // minimum lies below the root, and per moving action the patterns it maps
  // onto the root. A path meeting none of the latter has every image start
  // above the root, so no action can reject it.
  unsigned __int128 allowed_ = 0;
  unsigned __int128 below_root_ = 0;
  unsigned __int128 onto_root_any_ = 0;
  std::vector<unsigned __int128> onto_root_;  // per entry of moving_
  // count_frames: the actions whose images of the cycle reach the least
  // pattern, and those images per cycle position.
  std::vector<int32_t> least_actions_;
  std::vector<std::array<uint32_t, 6>> least_images_;
};

}  // namespace rq47h6
