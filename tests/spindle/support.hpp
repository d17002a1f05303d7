// Fixtures shared by spindle's tests: temporary directories, files, an independent
// SHA-256, and an independent writer of the expected chunk bytes.
#pragma once

#include <openssl/evp.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/files.hpp"

namespace spindle_test {

namespace fs = std::filesystem;

using test_support::failure_of;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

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

inline void put(std::string& out, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

struct ExpectedHeader {
  std::uint32_t profile = 111111;
  std::uint32_t family = 7;
  std::uint64_t profile_frames = 1000000;
  std::uint64_t family_first = 0;
  std::uint64_t family_frames = 0;
  std::uint64_t family_keys = 0;
  std::array<int, 20> signs{};
};

struct ExpectedRecord {
  std::uint32_t ordinal = 0;
  std::array<std::uint16_t, 6> patterns{};
  std::uint8_t bound = 0;
};

// The chunk file bytes as the format defines them.
inline std::string chunk_bytes(const ExpectedHeader& h, std::uint64_t first,
                               const std::vector<ExpectedRecord>& records) {
  std::string out("RQ47H6CHUNK2\0\0\0\0", 16);
  put(out, h.profile, 4);
  put(out, h.family, 4);
  put(out, first, 8);
  put(out, first + records.size(), 8);
  put(out, h.profile_frames, 8);
  put(out, h.family_first, 8);
  put(out, h.family_frames, 8);
  put(out, h.family_keys, 8);
  for (int sign : h.signs) out.push_back(static_cast<char>(sign > 0 ? 0x01 : 0xFF));
  std::uint64_t id = first;
  for (const ExpectedRecord& r : records) {
    put(out, id++, 4);
    put(out, r.ordinal, 4);
    for (std::uint16_t p : r.patterns) put(out, p, 2);
    out.push_back(static_cast<char>(r.bound));
  }
  return out;
}

inline unsigned __int128 pack(const std::array<std::uint16_t, 6>& patterns) {
  unsigned __int128 value = 0;
  for (std::uint16_t p : patterns) value = (value << 15) | p;
  return value;
}

}  // namespace spindle_test
