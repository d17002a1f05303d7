#include "hexagon/shard_stream_v2/frame_source.hpp"

#include <algorithm>
#include <bit>
#include <stdexcept>

namespace rq47v2 {

namespace {

constexpr std::uint64_t MAX_PROFILE_FRAMES = std::uint64_t{1} << 32;

// The stream's buffer: big enough that a whole chunk takes a few reads, not a
// hundred.
constexpr std::size_t STREAM_BUFFER_BYTES = std::size_t{1} << 16;

std::uint64_t get_le(const unsigned char* in, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = width; i-- > 0;) value = (value << 8) | in[i];
  return value;
}

// `value` little-endian in its sizeof bytes: one store on a little-endian host.
template <class Word>
void store_le(unsigned char* out, Word value) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(out, &value, sizeof value);
  } else {
    for (std::size_t i = 0; i < sizeof value; ++i)
      out[i] = static_cast<unsigned char>(value >> (8 * i));
  }
}

std::uint32_t get_le32(const unsigned char* in) {
  return std::uint32_t{in[0]} | std::uint32_t{in[1]} << 8 | std::uint32_t{in[2]} << 16 |
         std::uint32_t{in[3]} << 24;
}

}  // namespace

void frame_require(bool condition, const char* message) {
  if (!condition) throw std::runtime_error(std::string("RQ47H6CHUNK2: ") + message);
}

bool is_chunk_profile(std::uint32_t profile) {
  switch (profile) {
    case 33:
    case 42:
    case 51:
    case 222:
    case 321:
    case 411:
    case 2211:
    case 3111:
    case 21111:
    case 111111:
      return true;
    default:
      return false;
  }
}

void validate_header(const FrameHeader& h) {
  frame_require(is_chunk_profile(h.profile), "invalid multiplicity profile");
  frame_require(h.family <= 15, "invalid inner family");
  frame_require(h.profile_frames >= 1 && h.profile_frames <= MAX_PROFILE_FRAMES,
                "profile frame IDs do not fit the canonical record");
  frame_require(h.family_first < h.profile_frames && h.family_frames != 0 &&
                    h.profile_frames - h.family_first >= h.family_frames,
                "family interval outside the profile");
  // Rules 3 and 4 bound family_first + family_frames by 2^32, so the sum is exact.
  frame_require(h.family_first <= h.first && h.first < h.end &&
                    h.end <= h.family_first + h.family_frames &&
                    h.end - h.first <= MAX_CHUNK_FRAMES,
                "invalid or oversized chunk interval");
  for (std::int32_t sign : h.inner_signs)
    frame_require(sign == 1 || sign == -1, "invalid inner sign");
}

// Counting instead of sorting: with c_i the number of patterns equal to pattern i, a
// block of k equal patterns adds k times k^2 to the sum of the c_i^2, and the sums of
// cubes of the eleven partitions of six are all different, so the sum names the
// profile.
int multiplicity_profile(const int patterns[6]) {
  int sum = 0;
  for (int i = 0; i < 6; ++i) {
    int c = 0;
    for (int j = 0; j < 6; ++j) c += patterns[i] == patterns[j];
    sum += c * c;
  }
  switch (sum) {
    case 6:
      return 111111;
    case 12:
      return 21111;
    case 18:
      return 2211;
    case 24:
      return 222;
    case 30:
      return 3111;
    case 36:
      return 321;
    case 54:
      return 33;
    case 66:
      return 411;
    case 72:
      return 42;
    case 126:
      return 51;
    default:  // 216
      return 6;
  }
}

void put_le(unsigned char* out, std::uint64_t value, std::size_t width) {
  frame_require(width >= 8 || (value >> (8 * width)) == 0, "integer field overflow");
  for (std::size_t i = 0; i < width; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
}

std::array<unsigned char, HEADER_BYTES> encode_header(const FrameHeader& h) {
  validate_header(h);
  std::array<unsigned char, HEADER_BYTES> out{};
  std::copy(FRAME_MAGIC.begin(), FRAME_MAGIC.end(), out.begin());
  put_le(&out[16], h.profile, 4);
  put_le(&out[20], h.family, 4);
  put_le(&out[24], h.first, 8);
  put_le(&out[32], h.end, 8);
  put_le(&out[40], h.profile_frames, 8);
  put_le(&out[48], h.family_first, 8);
  put_le(&out[56], h.family_frames, 8);
  put_le(&out[64], h.family_keys, 8);
  for (int t = 0; t < INNER_TRIPLES; ++t) out[72 + t] = h.inner_signs[t] > 0 ? 0x01 : 0xFF;
  return out;
}

namespace {

// The record's guards one by one, in field order, for the message of the first that
// fails.
[[noreturn, gnu::cold]] void refuse_record(std::uint64_t frame_id, std::uint64_t type_ordinal,
                                           const int patterns[6], int face_lower_bound) {
  unsigned char scratch[RECORD_BYTES];
  put_le(&scratch[0], frame_id, 4);
  put_le(&scratch[4], type_ordinal, 4);
  for (int i = 0; i < 6; ++i)
    frame_require(patterns[i] >= 0 && patterns[i] <= 0x7FFF, "invalid side pattern");
  frame_require(face_lower_bound >= 0 && face_lower_bound <= 12, "invalid static face bound");
  throw std::logic_error("record refused without a reason");
}

}  // namespace

// Every record of a chunk passes through here: all guards are judged at once, and only
// a record that fails one is judged again, guard by guard.
void encode_record(unsigned char* out, std::uint64_t frame_id, std::uint64_t type_ordinal,
                   const int patterns[6], int face_lower_bound) {
  std::uint32_t p[6];
  std::uint32_t any = 0;
  for (int i = 0; i < 6; ++i) {
    p[i] = static_cast<std::uint32_t>(patterns[i]);
    any |= p[i];
  }
  if (((frame_id | type_ordinal) >> 32) != 0 || any > 0x7FFF ||
      static_cast<unsigned>(face_lower_bound) > 12)
    refuse_record(frame_id, type_ordinal, patterns, face_lower_bound);
  // Frame ID and ordinal as one 64-bit word, the patterns as three 32-bit words.
  store_le(out, frame_id | type_ordinal << 32);
  for (int i = 0; i < 3; ++i) store_le(out + 8 + 4 * i, p[2 * i] | p[2 * i + 1] << 16);
  out[20] = static_cast<unsigned char>(face_lower_bound);
}

std::array<unsigned char, RECORD_BYTES> encode_record(std::uint64_t frame_id,
                                                      std::uint64_t type_ordinal,
                                                      const int patterns[6], int face_lower_bound) {
  std::array<unsigned char, RECORD_BYTES> out{};
  encode_record(out.data(), frame_id, type_ordinal, patterns, face_lower_bound);
  return out;
}

FrameSource::FrameSource(const std::string& path)
    : storage_(new char[STREAM_BUFFER_BYTES]), in_(&file_) {
  file_.pubsetbuf(storage_.get(), static_cast<std::streamsize>(STREAM_BUFFER_BYTES));
  if (!file_.open(path, std::ios::in | std::ios::binary))
    throw std::runtime_error("RQ47H6CHUNK2: cannot open " + path);

  unsigned char raw[HEADER_BYTES];
  in_.read(reinterpret_cast<char*>(raw), HEADER_BYTES);
  frame_require(static_cast<std::size_t>(in_.gcount()) == HEADER_BYTES, "truncated input");
  frame_require(std::equal(FRAME_MAGIC.begin(), FRAME_MAGIC.end(), raw), "wrong magic");

  header_.profile = static_cast<std::uint32_t>(get_le(&raw[16], 4));
  header_.family = static_cast<std::uint32_t>(get_le(&raw[20], 4));
  header_.first = get_le(&raw[24], 8);
  header_.end = get_le(&raw[32], 8);
  header_.profile_frames = get_le(&raw[40], 8);
  header_.family_first = get_le(&raw[48], 8);
  header_.family_frames = get_le(&raw[56], 8);
  header_.family_keys = get_le(&raw[64], 8);
  for (int t = 0; t < INNER_TRIPLES; ++t) {
    const unsigned char byte = raw[72 + t];
    frame_require(byte == 0x01 || byte == 0xFF, "invalid inner sign byte");
    header_.inner_signs[t] = byte == 0x01 ? 1 : -1;
  }
  validate_header(header_);

  // The whole length is judged before any record is read, so a chunk with extra or
  // missing bytes fails here rather than at its end.
  in_.seekg(0, std::ios::end);
  const std::streamoff length = in_.tellg();
  frame_require(length >= 0 && static_cast<std::uint64_t>(length) ==
                                   HEADER_BYTES + RECORD_BYTES * (header_.end - header_.first),
                "file length does not equal the declared frame interval");
  in_.seekg(static_cast<std::streamoff>(HEADER_BYTES), std::ios::beg);
  frame_require(static_cast<bool>(in_), "cannot seek to first frame");
  cursor_ = header_.first;
}

void FrameSource::end_check() {
  const bool at_end = in_.peek() == std::char_traits<char>::eof();
  frame_require(at_end && !in_.bad(), "trailing bytes or read error");
}

// One record straight from the stream's buffer. A read error raised by the buffer
// marks the stream bad and counts as a short read, as the stream's own read does.
bool FrameSource::read_record(unsigned char* raw) {
  try {
    return file_.take(reinterpret_cast<char*>(raw), RECORD_BYTES) ==
           static_cast<std::streamsize>(RECORD_BYTES);
  } catch (...) {
    in_.setstate(std::ios::badbit);
    return false;
  }
}

bool FrameSource::next(FrameRecord& record) {
  if (cursor_ == header_.end) {
    end_check();
    return false;
  }
  unsigned char raw[RECORD_BYTES];
  frame_require(read_record(raw), "truncated input");

  record.frame_id = get_le32(&raw[0]);
  record.type_ordinal = get_le32(&raw[4]);
  int patterns[6];
  bool wide = false;
  for (int i = 0; i < 6; ++i) {
    record.patterns[i] = static_cast<std::uint16_t>(raw[8 + 2 * i] | raw[9 + 2 * i] << 8);
    wide |= record.patterns[i] > 0x7FFF;
    patterns[i] = record.patterns[i];
  }
  record.face_lower_bound = raw[20];

  // All rules at once; only a record that breaks one is judged again rule by rule,
  // in order, for its message.
  const bool passes = !wide && record.frame_id == cursor_ &&
                      (!returned_any_ || last_ordinal_ < record.type_ordinal) &&
                      record.face_lower_bound <= 12 &&
                      static_cast<std::uint32_t>(multiplicity_profile(patterns)) == header_.profile;
  if (!passes) {
    for (int i = 0; i < 6; ++i)
      frame_require(record.patterns[i] <= 0x7FFF, "side pattern exceeds fifteen bits");
    frame_require(record.frame_id == cursor_, "nonsequential global frame ID");
    frame_require(!returned_any_ || last_ordinal_ < record.type_ordinal,
                  "original type ordinals are not strictly increasing");
    frame_require(record.face_lower_bound <= 12, "invalid static face lower bound");
    frame_require(static_cast<std::uint32_t>(multiplicity_profile(patterns)) == header_.profile,
                  "row multiplicities differ from the declared profile");
  }

  last_ordinal_ = record.type_ordinal;
  returned_any_ = true;
  ++cursor_;
  if (cursor_ == header_.end) end_check();
  return true;
}

bool valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    // The allowed range of the second byte narrows for E0, ED, F0 and F4, which is
    // what excludes overlong forms, surrogates and values above U+10FFFF.
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (text.size() - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto byte = static_cast<unsigned char>(text[i + k]);
      const unsigned char lo = k == 1 ? low : 0x80, hi = k == 1 ? high : 0xBF;
      if (byte < lo || byte > hi) return false;
    }
    i += length;
  }
  return true;
}

}  // namespace rq47v2
