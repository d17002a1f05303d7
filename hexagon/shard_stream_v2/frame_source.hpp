// The version-2 chunk format: one contiguous interval of global frame IDs of one
// (profile, family) pair. spindle writes it, assayer reads it; both compile this
// unit, so the header rules are enforced identically on both sides.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <istream>
#include <memory>
#include <string>
#include <string_view>

namespace rq47v2 {

inline constexpr std::array<unsigned char, 16> FRAME_MAGIC = {
    'R', 'Q', '4', '7', 'H', '6', 'C', 'H', 'U', 'N', 'K', '2', 0, 0, 0, 0};
inline constexpr std::size_t HEADER_BYTES = 92;
inline constexpr std::size_t RECORD_BYTES = 21;
inline constexpr std::uint64_t MAX_CHUNK_FRAMES = 50000;
inline constexpr int INNER_TRIPLES = 20;

struct FrameHeader {
  std::uint32_t profile = 0;
  std::uint32_t family = 0;
  std::uint64_t first = 0;
  std::uint64_t end = 0;
  std::uint64_t profile_frames = 0;
  std::uint64_t family_first = 0;
  std::uint64_t family_frames = 0;
  std::uint64_t family_keys = 0;
  std::array<std::int32_t, INNER_TRIPLES> inner_signs{};
};

struct FrameRecord {
  std::uint32_t frame_id = 0;
  std::uint32_t type_ordinal = 0;
  std::array<std::uint16_t, 6> patterns{};
  std::uint8_t face_lower_bound = 0;
};

// Raises std::runtime_error("RQ47H6CHUNK2: " + message) unless `condition`.
void frame_require(bool condition, const char* message);

// The header rules, in order; raises through frame_require at the first failure.
void validate_header(const FrameHeader& header);

// Multiplicity profile of six patterns: run lengths of the sorted values,
// sorted descending, read as decimal digits (all six equal gives 6).
int multiplicity_profile(const int patterns[6]);

// The profile codes a chunk may carry: every partition of six except 6 itself.
bool is_chunk_profile(std::uint32_t profile);

// Checked little-endian field writer: appends `value` as `width` bytes, refusing
// a value wider than the field ("integer field overflow").
void put_le(unsigned char* out, std::uint64_t value, std::size_t width);

// The 92 header bytes; validates the header first.
std::array<unsigned char, HEADER_BYTES> encode_header(const FrameHeader& header);

// Writes the 21 record bytes at `out`; refuses a pattern above 0x7FFF ("invalid side
// pattern") or a face bound outside 0..12 ("invalid static face bound"), and a frame ID
// or ordinal wider than its field ("integer field overflow"), writing nothing then.
void encode_record(unsigned char* out, std::uint64_t frame_id, std::uint64_t type_ordinal,
                   const int patterns[6], int face_lower_bound);
// The same record as an array.
std::array<unsigned char, RECORD_BYTES> encode_record(std::uint64_t frame_id,
                                                      std::uint64_t type_ordinal,
                                                      const int patterns[6], int face_lower_bound);

// Reader of one chunk file: the constructor validates the header and the file
// length; next() returns the records one by one, each checked.
class FrameSource {
 public:
  explicit FrameSource(const std::string& path);
  FrameSource(const FrameSource&) = delete;
  FrameSource& operator=(const FrameSource&) = delete;

  const FrameHeader& header() const { return header_; }
  bool next(FrameRecord& record);

 private:
  // The chunk file's stream buffer. A record that lies whole in the buffer is
  // copied out directly; anything else takes the stream's ordinary path.
  class RecordBuffer : public std::filebuf {
   public:
    std::streamsize take(char* out, std::streamsize count) {
      if (egptr() - gptr() < count) return sgetn(out, count);
      std::memcpy(out, gptr(), static_cast<std::size_t>(count));
      gbump(static_cast<int>(count));
      return count;
    }
  };

  bool read_record(unsigned char* raw);
  void end_check();

  std::unique_ptr<char[]> storage_;
  RecordBuffer file_;
  std::istream in_;
  FrameHeader header_;
  std::uint64_t cursor_ = 0;
  std::uint32_t last_ordinal_ = 0;
  bool returned_any_ = false;
};

// Both programs print paths into JSON, which carries Unicode text, not bytes: a path
// is written only if it is well-formed UTF-8 (shortest forms, no surrogates, nothing
// above U+10FFFF), so that the JSON names exactly the file on disk.
bool valid_utf8(std::string_view text);

}  // namespace rq47v2
