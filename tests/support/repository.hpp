// A temporary directory laid out like the repository root, where the programs run:
// copies of the committed data files and of the sources each program hashes, or
// stand-ins for them. The programs name their hashed sources once
// (spindle::HASHED_SOURCES, assayer::HASHED_SOURCES); the tests take them from there.
#pragma once

#include <filesystem>
#include <string>

#include "hexagon/frame_generator.hpp"
#include "tests/support/files.hpp"

namespace test_support {

// The source tree the tests belong to.
inline const fs::path SOURCE_DIR = RQ47_SOURCE_DIR;

// The committed hexagon data, relative to the repository root: what spindle and
// framecount read at fixed paths, and the coordinates the pipeline gives assayer.
inline const std::string METADATA = rq47h6::METADATA_PATH;
inline const std::string FACE_GUARD = rq47h6::FACE_GUARD_PATH;
inline const std::string COORDINATES = "hexagon/coordinates.txt";

class RepositoryRoot : public TempDir {
 public:
  // Copies `relative` from the source tree (replacing an earlier copy).
  void copy(const std::string& relative) const {
    fs::create_directories((path() / relative).parent_path());
    fs::copy_file(SOURCE_DIR / relative, path() / relative, fs::copy_options::overwrite_existing);
  }

  void copy_hexagon_data() const {
    for (const std::string& file : {METADATA, FACE_GUARD, COORDINATES}) copy(file);
  }

  // Copies the sources of a program's list (spindle::HASHED_SOURCES, ...).
  template <class Sources>
  void copy_sources(const Sources& sources) const {
    for (const auto& source : sources) copy(source.path);
  }

  // Writes a stand-in for each source of the list: a line naming its path, so that
  // no two have the same digest.
  template <class Sources>
  void stand_in_sources(const Sources& sources) const {
    for (const auto& source : sources) write(source.path, stand_in(source.path));
  }
  static std::string stand_in(const std::string& relative) {
    return "stand-in for " + relative + "\n";
  }
};

}  // namespace test_support
