/*
 * Builds the JSON text of a passed sample check and stores it by writing a temporary file beside
 * the target and renaming it over the target. Any failure removes the temporary file and raises an
 * error through require.
 */
#include "pentagon/receipt.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

namespace rq47h5 {

std::string receipt_text(const SampleCounters& counters, const std::string& digest) {
  std::string text;
  text += "{\n";
  text += "\"schema\":\"rq47-h5-independent-sample-check-v1\",\n";
  text += "\"status\":\"PASS_LITERAL_GP_AND_ALL_EDGES\",\n";
  text += "\"samples\":" + std::to_string(counters.samples) + ",\n";
  text += "\"gp_relations_checked\":" + std::to_string(counters.relations) + ",\n";
  text += "\"edges_checked\":" + std::to_string(counters.edges) + ",\n";
  text += "\"canonical_record_sha256\":\"" + digest + "\"\n";
  text += "}\n";
  return text;
}

namespace {

// Loops over partial writes and retries a write interrupted by a signal; a write that returns zero
// or another error gives false.
bool write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

void replace_receipt(const std::string& path, const std::string& text) {
  std::vector<char> name(path.begin(), path.end());
  // The temporary name is the target path plus a suffix, so it lies in the same directory and the
  // rename stays on one file system.
  const std::string suffix = ".tmp.XXXXXX";
  name.insert(name.end(), suffix.begin(), suffix.end());
  name.push_back('\0');
  const int fd = ::mkstemp(name.data());
  require(fd >= 0, "Cannot write sample-check receipt");
  // mkstemp creates the file private; give it the mode a plain create would.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  bool written = ::fchmod(fd, 0666 & ~mask) == 0 && write_all(fd, text) && ::fsync(fd) == 0;
  // close runs even after an earlier failure, so the descriptor is released; its result joins the
  // others.
  written = ::close(fd) == 0 && written;
  if (!written) {
    ::unlink(name.data());
    require(false, "Sample-check receipt write failure");
  }
  // rename replaces the target in one step; if it fails, the temporary file is removed before the
  // error is raised.
  if (::rename(name.data(), path.c_str()) != 0) {
    ::unlink(name.data());
    require(false, "Cannot write sample-check receipt");
  }
}

}  // namespace rq47h5
