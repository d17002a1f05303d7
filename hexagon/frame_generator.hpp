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

}  // namespace rq47h6
