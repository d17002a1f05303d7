/*
 * Checks an accepted row's ranges and packs it into the 54-byte record the run digest covers; a
 * value out of range raises the error from require.
 */
#include "pentagon/canonical_record.hpp"

namespace rq47h5 {

std::array<std::uint8_t, RECORD_BYTES> canonical_record(const SampleRow& row) {
  require(known_pentagon_profile(row.profile), "Unknown pentagon profile");
  require(digit_sum(row.profile) == OUTER_POINTS, "Invalid pentagon profile");
  require(row.family >= 0 && row.family < TYPE_COUNT, "Invalid record family");
  for (const std::int32_t radial : row.radial_ids)
    require(radial >= 0 && radial <= 10, "Invalid record radial ID");
  for (const std::uint8_t colour : row.colours) require(colour <= 2, "Invalid record colour");

  // Zero-initialised, so bytes 2, 3 and 5 stay zero and the colour bytes can be filled by OR.
  std::array<std::uint8_t, RECORD_BYTES> record{};
  const auto profile = static_cast<std::uint16_t>(row.profile);
  record[0] = static_cast<std::uint8_t>(profile & 0xff);
  record[1] = static_cast<std::uint8_t>(profile >> 8);
  record[4] = static_cast<std::uint8_t>(row.family);
  for (int i = 0; i < 8; ++i) record[6 + i] = static_cast<std::uint8_t>(row.sample_id >> (8 * i));
  for (int k = 0; k < INNER_POINTS; ++k)
    record[14 + k] = static_cast<std::uint8_t>(row.radial_ids[k]);
  for (int t = 0; t < DIRECTIONS; ++t)
    record[21 + t / 4] |= static_cast<std::uint8_t>(row.colours[t] << (2 * (t % 4)));
  return record;
}

}  // namespace rq47h5
