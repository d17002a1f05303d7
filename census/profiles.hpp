// Multiplicity profiles and the compositions of six that produce them.
#pragma once

#include <array>
#include <cstdint>

namespace census {

// The reporting order of the ten profiles (every partition of six but 6 itself).
inline constexpr std::array<int, 10> PROFILE_CODES = {51,  42,   33,   411,   321,
                                                      222, 3111, 2211, 21111, 111111};
inline constexpr int PROFILES = 10;

// Position of a profile code in PROFILE_CODES, or -1.
int profile_index(int code);

// The profile index of block sizes (any order, summing to six, at least two blocks).
int profile_of_blocks(const int* sizes, int n);

// compositions()[n][i]: the number of compositions of six into n positive parts
// (ordered) whose sorted parts give profile i; n from 2 to 6.
const std::array<std::array<uint64_t, PROFILES>, 7>& compositions();

}  // namespace census
