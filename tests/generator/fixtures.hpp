// Small fixtures for the enumerator's tests: the Type a metadata record reads as,
// built in memory. The file writers themselves are in tests/support.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hexagon/frame_generator.hpp"
#include "tests/support/files.hpp"
#include "tests/support/hexagon_files.hpp"

namespace rq47h6::testing {

using test_support::complete_adjacency;
using test_support::face_guard_text;
using test_support::FaceSpec;
using test_support::failure_of;
using test_support::IDENTITY;
using test_support::metadata_text;
using test_support::Perm;
using test_support::record_text;
using test_support::TempDir;
using Record = test_support::MetadataRecord;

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

}  // namespace rq47h6::testing
