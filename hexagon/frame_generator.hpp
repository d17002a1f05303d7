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

// (profile code, packed frame, static face lower bound)
using FrameSink = std::function<void(int32_t, unsigned __int128, int32_t)>;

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

  std::vector<Face> faces;
  std::array<uint8_t, 1024> bound5{};
  std::array<uint8_t, 32768> bound6{};
};

// The enumerator. The constructor sets the budget, builds the face guard and
// runs the run preparation (which fills every action's pattern_map of `type`).
// run() is the root loop; every frame of every profile reaches the sink.
class Direct {
 public:
  Direct(Type& type, uint64_t step_limit, double time_limit_seconds,
         std::chrono::steady_clock::time_point budget_mark,
         const std::string& face_guard_path = FACE_GUARD_PATH);

  void set_sink(FrameSink sink);
  void run();

  bool stopped() const;
  uint64_t steps() const;
  // Frames delivered with this profile code (0 when it never occurred).
  uint64_t tally(int32_t profile) const;
  const std::map<int32_t, uint64_t>& profile_tally() const;

  // Further members (tables, visit_dag, count_frames, root preparation) are the
  // enumerator's own; see frame_generator.cpp.
};

}  // namespace rq47h6
