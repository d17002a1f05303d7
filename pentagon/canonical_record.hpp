#pragma once
// The fixed-size record of an accepted row that the run digest covers.

#include <array>
#include <cstdint>

#include "pentagon/sample_rows.hpp"

namespace rq47h5 {

inline constexpr int RECORD_BYTES = 54;

// Profile (u16), zero (u16), family (u8), zero (u8), sample_id (u64), seven
// radial IDs (u8 each), then the 132 colours at 2 bits each, all little-endian.
std::array<std::uint8_t, RECORD_BYTES> canonical_record(const SampleRow& row);

}  // namespace rq47h5
