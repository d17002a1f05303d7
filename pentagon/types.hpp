#pragma once
// The pentagon inner types: reader, records and the failure helper shared by
// every unit of sifter.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace rq47h5 {

inline constexpr int INNER_POINTS = 7;
inline constexpr int PAIR_LINES = 21;
inline constexpr int INNER_TRIPLES = 35;
inline constexpr int TYPE_COUNT = 135;
inline constexpr int MAX_PATTERNS = 512;
inline constexpr std::int32_t MAX_SIDE_PATTERN = 2097151;  // 21 bits

// Raises a runtime error carrying `message` when `condition` is false.
void require(bool condition, const char* message);

struct ForcedEvent {
  std::int32_t line_u = 0;
  std::int32_t line_v = 0;
  std::int32_t orientation = 0;
};

struct SignedAction {
  std::int32_t sign = 0;
  std::array<std::int32_t, INNER_POINTS> perm{};
  std::vector<std::int32_t> pattern_map;
};

struct Point {
  std::int32_t x = 0;
  std::int32_t y = 0;
};

struct InnerType {
  std::int32_t family = 0;
  std::int32_t hull_size = 0;
  std::array<Point, INNER_POINTS> points{};
  std::vector<ForcedEvent> forced;
  std::vector<SignedAction> actions;
  std::vector<std::int32_t> patterns;
  std::vector<std::vector<std::int32_t>> adjacency;
  // Row t has bit j set exactly when j is in adjacency[t].
  std::vector<std::array<std::uint64_t, MAX_PATTERNS / 64>> adjacent;
};

// Pair-line index of two different inner labels, in either order.
int pair_line_index(int a, int b);

// Sign of (b - a) x (c - a): +1 counter-clockwise, -1 clockwise, 0 collinear.
// Exact for every 32-bit coordinate.
int orientation_sign(Point a, Point b, Point c);

// Image of side pattern `value` under the action (sign, perm).
std::int32_t pattern_image(std::int32_t value, std::int32_t sign,
                           const std::array<std::int32_t, INNER_POINTS>& perm);

// Loads and validates all 135 types, in file order.
std::vector<InnerType> read_types(const std::string& path);

}  // namespace rq47h5
