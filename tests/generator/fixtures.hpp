// Small fixtures for the enumerator's tests: a scratch directory and writers
// of the real metadata and face guard file formats.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "hexagon/frame_generator.hpp"
#include "tests/support/files.hpp"
#include "tests/support/metadata_text.hpp"

namespace rq47h6::testing {

class ScratchDir {
 public:
  const std::filesystem::path& path() const { return dir_.path(); }
  std::string write(const std::string& name, const std::string& text) const {
    const auto file = dir_.path() / name;
    test_support::write_file(file, text);
    return file.string();
  }

 private:
  test_support::TempDir dir_;
};

// The metadata format's writers are shared with the census's tests.
using test_support::IDENTITY;
using test_support::metadata_text;
using test_support::Perm;
using test_support::Record;
using test_support::record_text;

struct FaceSpec {
  int32_t face_id = 0;
  std::vector<int32_t> vertices;
};

// Sixteen blocks, types 0..15; `faces` go to block `family`, every other block
// gets one harmless face.
inline std::string face_guard_text(int32_t family, const std::vector<FaceSpec>& faces) {
  std::ostringstream out;
  out << 16 << '\n';
  for (int32_t t = 0; t < 16; ++t) {
    const std::vector<FaceSpec> own =
        t == family ? faces : std::vector<FaceSpec>{{0, {0, 2, 4, 6, 8}}};
    out << t << ' ' << own.size() << '\n';
    for (const FaceSpec& f : own) {
      out << f.face_id << ' ' << f.vertices.size();
      for (int32_t v : f.vertices) out << ' ' << v;
      out << '\n';
    }
  }
  return out.str();
}

// The Type that read_metadata returns for a record, built in memory.
inline Type make_type(const Record& r) {
  Type type;
  type.family = r.family;
  type.label = r.label;
  for (int i = 0; i < 6; ++i) type.points[i] = {r.points[i].first, r.points[i].second};
  for (const auto& f : r.forced) type.forced.push_back({f[0], f[1], f[2]});
  for (const auto& [sign, perm] : r.actions) type.actions.push_back({sign, perm, {}});
  type.patterns = r.patterns;
  type.adjacency = r.adjacency;
  type.adjacency.resize(r.patterns.size());
  for (size_t i = 0; i < type.adjacency.size(); ++i)
    for (int32_t j : type.adjacency[i]) type.adjacent[i][j] = 1;
  return type;
}

using test_support::complete_adjacency;

}  // namespace rq47h6::testing
