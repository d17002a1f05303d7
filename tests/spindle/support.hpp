// What spindle's tests share beyond the kit: an independent SHA-256, the expected
// chunk bytes of records numbered from a first frame ID, and a scoped working
// directory.
#pragma once

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "hexagon/shard_stream_v2/frame_source.hpp"
#include "hexagon/shard_stream_v2/spindle.hpp"
#include "tests/support/chunk_writer.hpp"
#include "tests/support/controller.hpp"
#include "tests/support/files.hpp"
#include "tests/support/json.hpp"
#include "tests/support/process.hpp"
#include "tests/support/repository.hpp"

namespace spindle_test {

using namespace test_support;
using rq47v2::FrameHeader;

// Runs the scope with the working directory changed, as the programs expect the
// repository root to be.
class WorkingDirectory {
 public:
  explicit WorkingDirectory(const fs::path& path) : previous_(fs::current_path()) {
    fs::current_path(path);
  }
  ~WorkingDirectory() { fs::current_path(previous_); }
  WorkingDirectory(const WorkingDirectory&) = delete;
  WorkingDirectory& operator=(const WorkingDirectory&) = delete;

 private:
  fs::path previous_;
};

// One-shot digest, independent of the program's streaming hash.
inline std::string sha256_hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char HEX[] = "0123456789abcdef";
  std::string text;
  for (unsigned i = 0; i < length; ++i) {
    text.push_back(HEX[digest[i] >> 4]);
    text.push_back(HEX[digest[i] & 0xF]);
  }
  return text;
}

// A record as the emitter is given it; the frame ID comes from its place.
struct ExpectedRecord {
  std::uint32_t ordinal = 0;
  std::array<std::uint16_t, 6> patterns{};
  std::uint8_t bound = 0;
};

// The chunk of `records` numbered from `first` under the plan's header.
inline std::string chunk_bytes(FrameHeader plan, std::uint64_t first,
                               const std::vector<ExpectedRecord>& records) {
  plan.first = first;
  plan.end = first + records.size();
  std::vector<rq47v2::FrameRecord> numbered;
  for (const ExpectedRecord& r : records)
    numbered.push_back(
        {static_cast<std::uint32_t>(first + numbered.size()), r.ordinal, r.patterns, r.bound});
  return test_support::chunk_bytes(plan, numbered);
}

inline unsigned __int128 pack(const std::array<std::uint16_t, 6>& patterns) {
  unsigned __int128 value = 0;
  for (std::uint16_t p : patterns) value = (value << 15) | p;
  return value;
}

// The summary line's provenance keys and digests of the hashed sources in `root`,
// in the line's order: ,"generator_source_sha256":"...",...
inline std::string source_digests(const fs::path& root) {
  std::string text;
  for (const spindle::HashedSource& source : spindle::HASHED_SOURCES)
    text += ",\"" + std::string(source.key) + "\":\"" + sha256_hex(read_file(root / source.path)) +
            "\"";
  return text;
}

}  // namespace spindle_test
