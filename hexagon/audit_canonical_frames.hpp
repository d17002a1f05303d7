// assayer's base canonicality unit: the inner configuration of one family, given by
// exact integer coordinates, turned into its orientation signs and its symmetries
// (derive), plus assayer's own digest, JSON and failure helpers.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

inline constexpr int INNER_POINTS = 6;
inline constexpr int INNER_TRIPLE_COUNT = 20;
inline constexpr int PAIR_LINES = 15;
inline constexpr int SIDE_PATTERNS = 1 << PAIR_LINES;
inline constexpr std::int32_t COORDINATE_LIMIT = 1000000;

struct Point {
  std::int32_t x = 0;
  std::int32_t y = 0;
};

// One inner family as the coordinate file gives it.
struct Family {
  std::int32_t index = 0;
  std::int32_t hull_size = 0;
  std::array<Point, INNER_POINTS> points{};
};

// The image of every side pattern under one action, as a table indexed by the pattern
// J (0..0x7FFF). The action moves and flips the fifteen bits, so J's image is the
// image of its low byte XOR the image of its high seven bits with the flips: two
// tables of 256 and 128 entries. Together they are 768 bytes, where one entry per
// pattern would be 64 KiB per action: a dozen actions' tables then stay in the
// first-level cache through the frame loop, and a run does not fault in 768 KiB of
// fresh memory before its first frame.
struct SideImageTable {
  std::array<std::uint16_t, 256> low{};
  std::array<std::uint16_t, 128> high{};
  std::uint16_t operator[](std::uint32_t pattern) const {
    return static_cast<std::uint16_t>(low[pattern & 0xFFu] ^ high[pattern >> 8]);
  }
};

// A relabelling that maps the family's orientations onto themselves, all kept
// (sign +1) or all reversed (sign -1); image[J] is the side pattern of the image of
// an outer point with side pattern J.
struct DerivedAction {
  std::array<std::int32_t, INNER_POINTS> perm{};
  std::int32_t sign = 1;
  SideImageTable image;
};

struct Actions {
  std::vector<DerivedAction> actions;  // sweep order, the identity first
  std::array<std::int32_t, INNER_TRIPLE_COUNT> inner_signs{};
  std::uint32_t canonical_inner_word = 0;
};

// Pair-line index of labels a != b (either order): position of the pair among all
// pairs in lexicographic order.
int pair_line_index(int a, int b);

// The inner triples a < b < c in lexicographic order.
struct Triple {
  int a, b, c;
};
const std::array<Triple, INNER_TRIPLE_COUNT>& inner_triples();

// Everything the canonicality check needs about the family, from the coordinates
// alone; checks its own result (sweep, hull label, inverses).
Actions derive(const Family& family);

// Raises std::runtime_error carrying `message` unchanged unless `condition`.
void need(bool condition, const char* message);
void need(bool condition, const std::string& message);

// SHA-256 of the whole file as 64 lowercase hexadecimal digits.
std::string hash_file(const std::string& path);

// A JSON string: double quote and backslash get a backslash, bytes 0x00..0x1F become
// \u00XX, every other byte passes unchanged. Text that is not well-formed UTF-8 is
// refused ("Path is not valid UTF-8"): no JSON string could name those bytes.
std::string quote(std::string_view text);

// Base-10 digits of an unsigned 128-bit value.
std::string decimal(unsigned __int128 value);
