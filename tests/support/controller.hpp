// The controller's side of spindle's protocol, for tests that run spindle: every
// chunk line is answered with "CONTINUE <digest>" (or as the test says), other lines
// are not answered.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/json.hpp"
#include "tests/support/process.hpp"

namespace test_support {

inline bool is_chunk_line(const std::string& line) {
  return line.rfind("{\"type\":\"chunk\"", 0) == 0;
}

// The acknowledgment spindle waits for after announcing a chunk.
inline std::string acknowledgment(const std::string& chunk_line) {
  return "CONTINUE " + json_text(chunk_line, "chunk_sha256") + "\n";
}

// The name of the chunk file of `family` from frame `first` on.
inline std::string chunk_file_name(std::uint32_t family, std::uint64_t first) {
  char name[64];
  std::snprintf(name, sizeof name, "family%02u_%012llu.chunk", family,
                static_cast<unsigned long long>(first));
  return name;
}

// Answers a chunk line with the bytes to write, or nothing to close input.
using Answer = std::function<std::optional<std::string>(const std::string& chunk_line)>;

inline std::optional<std::string> acknowledge(const std::string& chunk_line) {
  return acknowledgment(chunk_line);
}

// Runs `argv` (spindle) in `cwd` to its end, answering its chunk lines.
inline RunResult control(const std::vector<std::string>& argv, const fs::path& cwd,
                         const Answer& answer = acknowledge) {
  RunOptions options;
  options.cwd = cwd;
  return converse(argv, options, [&](const std::string& line) -> std::optional<std::string> {
    if (!is_chunk_line(line)) return std::string();
    return answer(line);
  });
}

}  // namespace test_support
