// The chunk reader on arbitrary bytes: it either reads every record or raises one
// of its own documented messages; any other outcome is a finding.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "hexagon/shard_stream_v2/frame_source.hpp"

namespace {

const char* const kMessages[] = {
    "truncated input",
    "wrong magic",
    "invalid inner sign byte",
    "invalid multiplicity profile",
    "invalid inner family",
    "profile frame IDs do not fit the canonical record",
    "family interval outside the profile",
    "invalid or oversized chunk interval",
    "file length does not equal the declared frame interval",
    "cannot seek to first frame",
    "side pattern exceeds fifteen bits",
    "nonsequential global frame ID",
    "original type ordinals are not strictly increasing",
    "invalid static face lower bound",
    "row multiplicities differ from the declared profile",
    "trailing bytes or read error",
};

bool documented(const std::string& what) {
  const std::string prefix = "RQ47H6CHUNK2: ";
  if (what.rfind(prefix, 0) != 0) return false;
  const std::string rest = what.substr(prefix.size());
  for (const char* m : kMessages)
    if (rest == m) return true;
  return false;
}

// An in-memory file, reopened by path for every input: the reader takes a path.
int scratch_fd() {
  static const int fd = memfd_create("rq47_fuzz_chunk", 0);
  if (fd < 0) std::abort();
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
  const int fd = scratch_fd();
  if (ftruncate(fd, 0) != 0) std::abort();
  if (size && pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) std::abort();
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  try {
    rq47v2::FrameSource source(path);
    rq47v2::FrameRecord record;
    std::uint64_t n = 0;
    while (source.next(record)) ++n;
    if (n != source.header().end - source.header().first) std::abort();
  } catch (const std::runtime_error& e) {
    if (!documented(e.what())) {
      std::fprintf(stderr, "undocumented message: %s\n", e.what());
      std::abort();
    }
  }
  return 0;
}
