// Chunk files written byte by byte from the format's layout, independently of
// rq47v2's encoders (the tests of the encoders compare against it): a 92-byte header
// and 21-byte records, every field little endian. Nothing is validated, so a test
// can write any malformed chunk.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hexagon/shard_stream_v2/frame_source.hpp"

namespace test_support {

inline void put_le(std::string& out, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Header fields and records as given, in file order:
//   magic "RQ47H6CHUNK2" + 4 zero bytes, profile u32, family u32, first u64, end u64,
//   profile_frames u64, family_first u64, family_frames u64, family_keys u64,
//   20 sign bytes (0x01 for +1, 0xFF otherwise);
//   each record: frame_id u32, type_ordinal u32, 6 patterns u16, face bound u8.
inline std::string chunk_bytes(const rq47v2::FrameHeader& h,
                               const std::vector<rq47v2::FrameRecord>& records) {
  std::string out("RQ47H6CHUNK2\0\0\0\0", 16);
  put_le(out, h.profile, 4);
  put_le(out, h.family, 4);
  put_le(out, h.first, 8);
  put_le(out, h.end, 8);
  put_le(out, h.profile_frames, 8);
  put_le(out, h.family_first, 8);
  put_le(out, h.family_frames, 8);
  put_le(out, h.family_keys, 8);
  for (std::int32_t s : h.inner_signs) out.push_back(static_cast<char>(s == 1 ? 0x01 : 0xFF));
  for (const rq47v2::FrameRecord& r : records) {
    put_le(out, r.frame_id, 4);
    put_le(out, r.type_ordinal, 4);
    for (std::uint16_t p : r.patterns) put_le(out, p, 2);
    put_le(out, r.face_lower_bound, 1);
  }
  return out;
}

}  // namespace test_support
