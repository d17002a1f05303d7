// spindle's driver pieces, its chunk emitter and its text helpers. Everything lives
// in spindle.cpp (its bytes are part of every summary line); this header exposes
// the units to the tests.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>

#include "hexagon/frame_generator.hpp"
#include "hexagon/shard_stream_v2/frame_source.hpp"

namespace spindle {

inline constexpr const char* FAILURE_PREFIX = "FRAME_GENERATION_FAILED_OR_INCOMPLETE: ";
inline constexpr const char* USAGE =
    "Usage: spindle PROFILE FAMILY PROFILE_FRAMES FAMILY_FIRST FAMILY_FRAMES FAMILY_KEYS "
    "ALL_TYPE_FRAMES OUTPUT_DIRECTORY [CHUNK_FRAMES]";
inline constexpr std::uint64_t DEFAULT_CHUNK_FRAMES = 50000;

// The source files whose digests go into the summary line, in the line's order:
// (summary key, path relative to the repository root). This is the one list of
// them; the tests and the pipeline's source manifest read it from here.
struct HashedSource {
  const char* key;
  const char* path;
};
inline constexpr std::array<HashedSource, 3> HASHED_SOURCES = {{
    {"generator_source_sha256", "hexagon/frame_generator.cpp"},
    {"emitter_source_sha256", "hexagon/shard_stream_v2/spindle.cpp"},
    {"frame_source_sha256", "hexagon/shard_stream_v2/frame_source.cpp"},
}};
inline constexpr const char* BINARY_PATH = "/proc/self/exe";

// Raises std::runtime_error(message) unless `condition`.
void require(bool condition, const char* message);

// SHA-256 of a whole file as 64 lowercase hexadecimal digits.
std::string hash_file_v2(const std::string& path);

// The text in double quotes, with a backslash before every double quote and
// backslash; text that is not well-formed UTF-8 is refused ("Path is not valid
// UTF-8"), and so is a byte 0x00..0x1F ("Control byte in path").
std::string json_quote_v2(std::string_view text);

// Six significant digits, general format (0.5, 12.3457, 1e-05, 1.23457e+06).
std::string format_general(double value);

// Unsigned decimal as the operands are read: leading white space, an optional sign
// (minus negates modulo 2^64), digits up to the first non-digit. No digit, or a value
// above 2^64 - 1, fails with `what`.
std::uint64_t parse_unsigned(const std::string& text, const char* what);

struct Operands {
  std::uint32_t profile = 0;
  std::uint32_t family = 0;
  std::uint64_t profile_frames = 0;
  std::uint64_t family_first = 0;
  std::uint64_t family_frames = 0;
  std::uint64_t family_keys = 0;
  std::uint64_t all_type_frames = 0;
  std::string output_directory;
  std::uint64_t chunk_frames = DEFAULT_CHUNK_FRAMES;
};

// `args` are the operands without the program name.
Operands parse_operands(int count, const char* const* args);

// The directory must exist (links followed) and have no entries at all.
void check_output_directory(const std::string& path);

rq47v2::FrameHeader make_run_header(const Operands& operands,
                                    const std::array<std::int32_t, rq47v2::INNER_TRIPLES>& signs);

// The run counters the driver owns and the emitter advances.
struct RunState {
  std::uint64_t all_profiles_frames = 0;
  std::uint64_t frames = 0;
  std::uint64_t chunks = 0;
  std::uint32_t first_ordinal = 0;
  std::uint32_t last_ordinal = 0;
  std::uint64_t chunk_frames = DEFAULT_CHUNK_FRAMES;
};

// The frame sink: keeps the frames of the header's profile, numbers them from
// family_first, writes them into chunk files, and announces every completed chunk
// on `out`, waiting for its "CONTINUE <digest>" line on `acknowledgments`.
class Emitter {
 public:
  Emitter(rq47v2::FrameHeader& header, RunState& state, std::string output_directory,
          std::istream& acknowledgments, std::ostream& out);
  ~Emitter();
  Emitter(const Emitter&) = delete;
  Emitter& operator=(const Emitter&) = delete;

  void deliver(std::int32_t profile, unsigned __int128 frame, std::int32_t face_lower_bound);
  bool chunk_open() const { return fd_ >= 0; }

  // What deliver() does with a frame of another profile, for the enumerator to do
  // in its place: count it in the all-profiles counter, as long as the count still
  // fits an ordinal.
  rq47h6::SinkSelection selection() const;

  // "family07_000000120000.chunk"
  static std::string chunk_name(std::uint32_t family, std::uint64_t first);

 private:
  void open_chunk();
  void append(const unsigned char* bytes, std::size_t count);
  void flush_buffer();
  void complete_chunk();

  rq47v2::FrameHeader& header_;
  RunState& state_;
  std::string directory_;
  std::istream& acknowledgments_;
  std::ostream& out_;
  std::string final_path_;
  std::string incomplete_path_;
  int fd_ = -1;
  bool failed_ = false;
  std::size_t buffered_ = 0;
  std::array<unsigned char, 1 << 16> buffer_{};
};

// The checks after the enumeration, in their order.
void final_checks(bool budget_stopped, const Operands& operands, const RunState& state,
                  bool chunk_open, std::uint64_t profile_tally, const std::string& start_digest);

// Writes the summary line piece by piece, hashing each provenance file right after
// its key; the two clocks are read where their keys are written.
void write_summary(std::ostream& out, const Operands& operands, const RunState& state,
                   const std::string& start_digest, const std::function<double()>& cpu_seconds,
                   const std::function<double()>& seconds);

}  // namespace spindle
