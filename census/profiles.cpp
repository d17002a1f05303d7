/*
 * Maps block sizes to profile indices by writing the sizes, largest first, as decimal digits. It
 * also tabulates, once, how many ordered compositions of six fall in each profile.
 */
#include "census/profiles.hpp"

#include <algorithm>
#include <functional>
#include <stdexcept>

namespace census {

int profile_index(int code) {
  for (int i = 0; i < PROFILES; ++i)
    if (PROFILE_CODES[i] == code) return i;
  return -1;
}

int profile_of_blocks(const int* sizes, int n) {
  if (n < 2 || n > 6) throw std::logic_error("Block count outside 2 to 6");
  std::array<int, 6> sorted{};
  std::copy(sizes, sizes + n, sorted.begin());
  std::sort(sorted.begin(), sorted.begin() + n, std::greater<int>());
  int code = 0;
  int sum = 0;
  for (int i = 0; i < n; ++i) {
    // Two or more positive blocks that sum to six are each at most 5, so each takes one digit:
    // sizes 1, 3, 2 give code 321.
    code = code * 10 + sorted[i];
    sum += sorted[i];
  }
  if (sum != 6 || sorted[n - 1] < 1) throw std::logic_error("Blocks do not fill six slots");
  return profile_index(code);
}

namespace {

std::array<std::array<uint64_t, PROFILES>, 7> count_compositions() {
  std::array<std::array<uint64_t, PROFILES>, 7> table{};
  for (int n = 2; n <= 6; ++n) {
    std::array<int, 6> parts{};
    const std::function<void(int, int)> place = [&](int position, int remaining) {
      if (position == n - 1) {
        parts[position] = remaining;
        ++table[n][profile_of_blocks(parts.data(), n)];
        return;
      }
      // k leaves at least 1 for each later part. For n = 2 this yields (1,5), (2,4), (3,3), (4,2)
      // and (5,1): two compositions under 51, two under 42 and one under 33.
      for (int k = 1; k <= remaining - (n - 1 - position); ++k) {
        parts[position] = k;
        place(position + 1, remaining - k);
      }
    };
    place(0, 6);
  }
  return table;
}

}  // namespace

const std::array<std::array<uint64_t, PROFILES>, 7>& compositions() {
  static const auto table = count_compositions();
  return table;
}

}  // namespace census
