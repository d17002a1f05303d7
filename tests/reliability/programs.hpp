// The programs under fault injection, their failure-line prefixes, and the
// temporary repository root they run in.
#pragma once

#include <sys/types.h>

#include <string>
#include <system_error>

#include "hexagon/shard_stream_v2/assayer.hpp"
#include "hexagon/shard_stream_v2/spindle.hpp"
#include "tests/support/controller.hpp"
#include "tests/support/files.hpp"
#include "tests/support/json.hpp"
#include "tests/support/process.hpp"
#include "tests/support/repository.hpp"

namespace reliability {

using namespace test_support;

inline const std::string SPINDLE = SPINDLE_BINARY;
inline const std::string ASSAYER = ASSAYER_BINARY;
inline const std::string SIFTER = SIFTER_BINARY;
inline const std::string FRAMECOUNT = FRAMECOUNT_BINARY;
inline const std::string SPINDLE_FAILURE = "FRAME_GENERATION_FAILED_OR_INCOMPLETE: ";
inline const std::string ASSAYER_FAILURE = "V2_CHUNK_CANONICALITY_FAILED: ";
inline const std::string SIFTER_FAILURE = "SAMPLE_CHECK_FAILED: ";

// A repository root with copies of the hexagon data and of the sources both
// programs hash, an empty out/ and a source manifest.
class Root : public RepositoryRoot {
 public:
  Root() {
    copy_hexagon_data();
    copy_sources(spindle::HASHED_SOURCES);
    copy_sources(assayer::HASHED_SOURCES);
    fs::create_directory(path() / "out");
    write("manifest.txt", "source manifest\n");
  }
};

// Output in files, so that a file-size limit reaches it.
inline RunOptions in_root(const fs::path& cwd, bool interactive = false,
                          rlim_t file_size_limit = RLIM_INFINITY) {
  RunOptions options;
  options.cwd = cwd;
  options.interactive = interactive;
  options.output_in_files = true;
  options.file_size_limit = file_size_limit;
  return options;
}

// Whether process `pid` holds a descriptor open on `path`.
inline bool holds_open(pid_t pid, const fs::path& path) {
  std::error_code error;
  const fs::path target = fs::canonical(path, error);
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    std::error_code ignored;
    if (fs::read_symlink(fd.path(), ignored) == target) return true;
  }
  return false;
}

}  // namespace reliability
