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

using Perm = std::array<int32_t, 6>;
inline constexpr Perm IDENTITY = {0, 1, 2, 3, 4, 5};

struct Record {
  int32_t family = 0;
  int32_t label = 6;
  // Convex position, counter-clockwise: all twenty inner signs are +1.
  std::array<std::pair<int32_t, int32_t>, 6> points = {
      {{2, 0}, {1, 2}, {-1, 2}, {-2, 0}, {-1, -2}, {1, -2}}};
  std::vector<std::array<int32_t, 3>> forced;
  std::vector<std::pair<int32_t, Perm>> actions = {{1, IDENTITY}};
  std::vector<int32_t> patterns;
  std::vector<std::vector<int32_t>> adjacency;
};

inline std::string record_text(const Record& r) {
  std::ostringstream out;
  out << r.family << ' ' << r.label << ' ' << r.forced.size() << ' ' << r.actions.size() << ' '
      << r.patterns.size() << '\n';
  for (const auto& [x, y] : r.points) out << x << ' ' << y << ' ';
  out << '\n';
  for (const auto& f : r.forced) out << f[0] << ' ' << f[1] << ' ' << f[2] << '\n';
  for (const auto& [sign, perm] : r.actions) {
    out << sign;
    for (int32_t label : perm) out << ' ' << label;
    out << '\n';
  }
  for (size_t j = 0; j < r.patterns.size(); ++j) {
    const auto& list = j < r.adjacency.size() ? r.adjacency[j] : std::vector<int32_t>{};
    out << r.patterns[j] << ' ' << list.size();
    for (int32_t n : list) out << ' ' << n;
    out << '\n';
  }
  return out.str();
}

// Header 16 followed by the given records (a file may end after the selected one).
inline std::string metadata_text(const std::vector<Record>& records, int header = 16) {
  std::string text = std::to_string(header) + "\n";
  for (const Record& r : records) text += record_text(r);
  return text;
}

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

// Every pattern may follow every other one.
inline std::vector<std::vector<int32_t>> complete_adjacency(size_t count) {
  std::vector<std::vector<int32_t>> lists(count);
  for (size_t i = 0; i < count; ++i)
    for (size_t j = 0; j < count; ++j)
      if (i != j) lists[i].push_back(static_cast<int32_t>(j));
  return lists;
}

}  // namespace rq47h6::testing
