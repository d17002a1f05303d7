// The census's own reader of the hexagon metadata: one inner type's forced
// orders, actions, side patterns and directed adjacency, every value range-checked.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace census {

inline constexpr int LINES = 15;               // pair-lines of six inner points
inline constexpr uint32_t ALL_LINES = 0x7fff;  // one bit per pair-line
inline constexpr int MAX_PATTERNS = 100;       // side patterns of one type, at most
inline constexpr const char* METADATA_PATH = "hexagon/metadata.txt";

// New label i is old label perm[i]; sign -1 reverses orientation.
struct SignedAction {
  int sign = 1;
  std::array<int, 6> perm{};
};

// The crossings of pair-lines u and v interleave in the sense of `orientation` (+1 or -1).
struct ForcedOrder {
  int line_u = 0;
  int line_v = 0;
  int orientation = 1;
};

struct TypeRecord {
  int family = 0;
  std::vector<ForcedOrder> forced;
  std::vector<SignedAction> actions;
  std::vector<uint16_t> patterns;            // side pattern of each pattern index
  std::vector<std::vector<int>> successors;  // the patterns that may follow each one
};

// Reads records from `path` until the one of `family`. Throws std::runtime_error
// with a message naming the fault for a missing file, a short or malformed record,
// or any value outside its range.
TypeRecord read_type_record(const std::string& path, int family);

}  // namespace census
