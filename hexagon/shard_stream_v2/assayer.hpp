// assayer: the independent audit of one chunk file against exact integer
// coordinates. The units below are the steps of one run, in run order.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "hexagon/audit_canonical_frames.hpp"
#include "hexagon/shard_stream_v2/frame_source.hpp"

// The source files whose digests go into the receipt, in the receipt's order:
// (receipt key, path relative to the repository root). This is the one list of
// them; the tests and the pipeline's source manifest read it from here.
namespace assayer {
struct HashedSource {
  const char* key;
  const char* path;
};
inline constexpr std::array<HashedSource, 3> HASHED_SOURCES = {{
    {"auditor_source_sha256", "hexagon/shard_stream_v2/assayer.cpp"},
    {"canonicality_base_source_sha256", "hexagon/audit_canonical_frames.cpp"},
    {"frame_source_sha256", "hexagon/shard_stream_v2/frame_source.cpp"},
}};
inline constexpr const char* BINARY_PATH = "/proc/self/exe";
}  // namespace assayer

// Reads and validates the whole coordinate file; returns the record of `family`.
Family read_coordinates(const std::string& path, std::uint32_t family);

// (canonical cycle word, packed frame), compared lexicographically.
struct OrderTag {
  unsigned __int128 cycle_word = 0;
  unsigned __int128 packed = 0;
};

struct CanonicalityTally {
  std::uint64_t frames = 0;
  std::uint64_t orbit_images = 0;
  std::uint64_t cycle_images = 0;
  OrderTag first_tag;
  OrderTag last_tag;
  std::uint32_t first_ordinal = 0;
  std::uint32_t last_ordinal = 0;
};

// The canonicality check of one chunk. The constructor compares the header's inner
// signs with the derived ones; frame() checks one record (already validated by the
// reader); finish() checks that the chunk interval was covered.
class CanonicalityCheck {
 public:
  CanonicalityCheck(const rq47v2::FrameHeader& header, const Actions& actions);
  void frame(const rq47v2::FrameRecord& record);
  const CanonicalityTally& finish();
  const CanonicalityTally& tally() const { return tally_; }

 private:
  void record_order(const OrderTag& tag, std::uint32_t ordinal);

  const Actions& actions_;
  std::uint64_t expected_frames_;
  bool has_previous_ = false;
  CanonicalityTally tally_;
};

// Runs the check over every record of `source`.
CanonicalityTally check_chunk(rq47v2::FrameSource& source, const Actions& actions);

// Hashes the inputs again, in order, stopping at the first that differs from its
// start digest ("Canonicality input changed during checking").
void require_unchanged(const std::array<std::string, 3>& paths,
                       const std::array<std::string, 3>& start_digests);

// Creates the receipt at `path` with the whole `text`, never replacing anything
// that exists there; on failure nothing is left at `path`.
void create_receipt(const std::string& path, const std::string& text);

// The whole program: operands in, exit status out; prints the PASS line or the
// one failure line.
int run_assayer(int argc, char** argv);
