// frame_histogram: how many frames have each face lower bound, per profile, over
// the runs of a finished output directory. An example of building on the results in
// C++: it reads every chunk with the project's own chunk reader (rq47v2::FrameSource,
// which holds every header and record to the format's rules) and checks each chunk's
// SHA-256 against the receipt assayer wrote for it, so it counts only audited frames.
//
//   frame_histogram OUT [RUN...]     RUN: F07_P411 and the like; default: every run
//
// Prints "profile face_lower_bound frames" lines, profiles in the order 51 42 33 411
// 321 222 3111 2211 21111 111111, bounds ascending, then the results digest of the
// runs read (docs/formats.md, "The results digest"), which covers every frame byte;
// exit status 1, with one line on standard error, when a run does not stand or a
// chunk is refused.
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "hexagon/shard_stream_v2/frame_source.hpp"

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::uint32_t, 10> PROFILES = {51,  42,   33,   411,   321,
                                                    222, 3111, 2211, 21111, 111111};
// A run's record (result.json) and a receipt are one line of JSON; no honest one
// comes near these sizes.
constexpr std::uintmax_t RECORD_LIMIT = 256u << 20;
constexpr std::uintmax_t RECEIPT_LIMIT = 64u << 10;

[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

// The text of a regular file (never through a link), at most LIMIT bytes.
std::string read_text(const fs::path& path, std::uintmax_t limit) {
  const fs::file_status status = fs::symlink_status(path);
  if (!fs::is_regular_file(status)) fail(path.string() + ": not a regular file");
  if (fs::file_size(path) > limit) fail(path.string() + ": larger than such a file may be");
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.eof() && in.fail()) fail(path.string() + ": cannot be read");
  return text;
}

// The value of KEY in the top-level JSON object TEXT, as its raw token (a string's
// contents without quotes), or nothing. Enough of JSON for the pipeline's one-line
// records: strings (with escapes) and nesting are skipped, not interpreted.
std::optional<std::string> top_level(const std::string& text, const std::string& key) {
  int depth = 0;
  std::string last_string;
  bool expecting_value = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      std::string s;
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) ++i;
        s.push_back(text[i]);
      }
      if (depth == 1 && expecting_value) {
        if (last_string == key) return s;
        expecting_value = false;
      } else {
        last_string = s;
      }
    } else if (c == ':' && depth == 1) {
      expecting_value = true;
      if (last_string == key) {
        std::size_t end = i + 1;
        while (end < text.size() && text[end] == ' ') ++end;
        if (end < text.size() && text[end] != '"' && text[end] != '{' && text[end] != '[') {
          std::size_t stop = text.find_first_of(",}", end);
          return text.substr(end, stop - end);
        }
      }
    } else if (c == '{' || c == '[') {
      ++depth;
      expecting_value = false;
    } else if (c == '}' || c == ']') {
      --depth;
    } else if (c == ',') {
      expecting_value = false;
    }
  }
  return std::nullopt;
}

// A running SHA-256 (OpenSSL's EVP interface).
class Sha256 {
 public:
  Sha256() : context_(EVP_MD_CTX_new(), &EVP_MD_CTX_free) {
    if (!context_ || EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1)
      fail("SHA-256 unavailable");
  }
  void update(const void* data, std::size_t size) {
    if (EVP_DigestUpdate(context_.get(), data, size) != 1) fail("SHA-256 update failed");
  }
  std::string hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context_.get(), digest, &length) != 1) fail("SHA-256 failed");
    std::string text;
    char two[3];
    for (unsigned i = 0; i < length; ++i) {
      std::snprintf(two, sizeof two, "%02x", digest[i]);
      text += two;
    }
    return text;
  }

 private:
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context_;
};

// The SHA-256 of a whole chunk file, and its records (the bytes after the header)
// fed into the run's frames digest on the way.
std::string sha256_of(const fs::path& path, Sha256& records) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail(path.string() + ": cannot be read");
  Sha256 whole;
  std::vector<char> block(1 << 20);
  std::size_t at = 0;
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    const auto got = static_cast<std::size_t>(in.gcount());
    whole.update(block.data(), got);
    const std::size_t skip =
        at < rq47v2::HEADER_BYTES ? std::min(got, rq47v2::HEADER_BYTES - at) : 0;
    records.update(block.data() + skip, got - skip);
    at += got;
  }
  return whole.hex();
}

bool all_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// "F07_P411" and the like.
bool is_run_name(std::string_view name) {
  return name.size() > 5 && name[0] == 'F' && all_digits(name.substr(1, 2)) &&
         name.substr(3, 2) == "_P" && all_digits(name.substr(5));
}

// The number of an attempt directory ("attempt-3", or "attempt-003" from earlier
// versions), or nothing.
std::optional<unsigned long> attempt_number(std::string_view name) {
  constexpr std::string_view prefix = "attempt-";
  if (name.substr(0, prefix.size()) != prefix) return std::nullopt;
  std::string_view digits = name.substr(prefix.size());
  while (!digits.empty() && digits.front() == '0') digits.remove_prefix(1);
  if (!all_digits(digits) || digits.size() > 9) return std::nullopt;
  return std::stoul(std::string(digits));
}

// The attempt that stands for a run: the newest whose result.json records it proved.
fs::path standing_attempt(const fs::path& run) {
  std::vector<std::pair<unsigned long, fs::path>> attempts;
  for (const auto& entry : fs::directory_iterator(run)) {
    const auto number = attempt_number(entry.path().filename().string());
    if (number && entry.is_directory() && !entry.is_symlink())
      attempts.emplace_back(*number, entry.path());
  }
  std::sort(attempts.rbegin(), attempts.rend());
  for (const auto& [number, attempt] : attempts) {
    const fs::path result = attempt / "result.json";
    if (fs::symlink_status(result).type() == fs::file_type::not_found) continue;
    if (top_level(read_text(result, RECORD_LIMIT), "proved") == "true") return attempt;
  }
  fail(run.string() + ": no attempt is recorded as proved");
}

using Histogram = std::map<std::uint32_t, std::map<unsigned, std::uint64_t>>;

struct RunDigest {
  std::uint32_t profile = 0;
  std::uint32_t family = 0;
  std::uint64_t frames = 0;
  std::string frames_sha256;
};

// Counts the run's frames into HISTOGRAM; returns its frames digest.
RunDigest count_run(const fs::path& run, Histogram& histogram) {
  const fs::path attempt = standing_attempt(run);
  RunDigest digest;
  const std::string name = run.filename().string();  // F07_P411
  digest.family = static_cast<std::uint32_t>(std::stoul(name.substr(1, 2)));
  digest.profile = static_cast<std::uint32_t>(std::stoul(name.substr(5)));
  Sha256 records;
  std::vector<fs::path> chunks;
  for (const auto& entry : fs::directory_iterator(attempt / "chunks"))
    chunks.push_back(entry.path());
  std::sort(chunks.begin(), chunks.end());  // the names carry the zero-padded first frame ID
  for (const fs::path& chunk : chunks) {
    const fs::path receipt = attempt / "receipts" / (chunk.filename().string() + ".receipt.json");
    const auto audited = top_level(read_text(receipt, RECEIPT_LIMIT), "chunk_sha256");
    if (!fs::is_regular_file(fs::symlink_status(chunk)) || !audited ||
        sha256_of(chunk, records) != *audited)
      fail(chunk.string() + ": not the chunk its receipt audited");
    rq47v2::FrameSource source(chunk.string());
    rq47v2::FrameRecord record;
    auto& bounds = histogram[source.header().profile];
    while (source.next(record)) {
      ++bounds[record.face_lower_bound];
      ++digest.frames;
    }
  }
  digest.frames_sha256 = records.hex();
  return digest;
}

int run(int argc, char** argv) {
  if (argc < 2 || std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h") {
    std::cerr << "usage: frame_histogram OUT [RUN...]   (RUN: F07_P411 and the like; default: "
                 "every run)\n";
    return argc < 2 ? 2 : 0;
  }
  const fs::path out = argv[1];
  std::vector<fs::path> runs;
  if (argc > 2) {
    for (int i = 2; i < argc; ++i) {
      if (!is_run_name(argv[i])) fail(std::string(argv[i]) + ": not a run name");
      runs.push_back(out / "runs" / argv[i]);
    }
  } else {
    for (const auto& entry : fs::directory_iterator(out / "runs"))
      if (is_run_name(entry.path().filename().string())) runs.push_back(entry.path());
  }
  Histogram histogram;
  std::vector<RunDigest> digests;
  for (const fs::path& r : runs) {
    if (!fs::is_directory(fs::symlink_status(r))) fail(r.string() + ": not a run directory");
    digests.push_back(count_run(r, histogram));
  }
  std::cout << "profile face_lower_bound frames\n";
  for (std::uint32_t profile : PROFILES)
    for (const auto& [bound, frames] : histogram[profile])
      std::cout << profile << ' ' << bound << ' ' << frames << '\n';
  // The results digest: one line per run, profiles in their order, then families.
  const auto rank = [](std::uint32_t profile) {
    return std::find(PROFILES.begin(), PROFILES.end(), profile) - PROFILES.begin();
  };
  std::sort(digests.begin(), digests.end(), [&](const RunDigest& a, const RunDigest& b) {
    return std::pair(rank(a.profile), a.family) < std::pair(rank(b.profile), b.family);
  });
  Sha256 results;
  for (const RunDigest& d : digests) {
    const std::string line = std::to_string(d.profile) + ' ' + std::to_string(d.family) + ' ' +
                             std::to_string(d.frames) + ' ' + d.frames_sha256 + '\n';
    results.update(line.data(), line.size());
  }
  std::cout << "results_sha256 " << results.hex() << '\n';
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& error) {
    std::cout.flush();
    std::cerr << "frame_histogram: " << error.what() << '\n';
    return 1;
  }
}
